/* Preloaded into sim_hand_pty by test_sim_hand_pty: when the program closes
   its pseudo-terminal master (a descriptor of /dev/ptmx), it writes to
   standard error whether the path in PTY_CLOSE_PROBE_LINK still exists at
   that moment. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int close(int fd) {
  int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const char* link = getenv("PTY_CLOSE_PROBE_LINK");
  char proc[64];
  char target[256];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  ssize_t n = link != NULL ? readlink(proc, target, sizeof target - 1) : -1;
  if (n >= 4) {
    target[n] = '\0';
    if (strcmp(target + n - 4, "ptmx") == 0) {
      struct stat st;
      const char* said = lstat(link, &st) == 0 ? "probe: link present at master close\n"
                                                : "probe: link gone at master close\n";
      ssize_t w = write(2, said, strlen(said));
      (void)w;
    }
  }
  return real_close(fd);
}
