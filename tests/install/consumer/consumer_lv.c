/* A program of the flat library alone, built through morvane_lv's own
 * package (pkg-config module or CMake target) and nothing else: it releases
 * the tactile arrays with the hand library's morvane_free_buffer, as
 * morvane_lv.h asks, so that package must bring the hand library. */
#include <morvane/morvane_c.h>
#include <morvane_lv/morvane_lv.h>
#include <stdio.h>

int main(void) {
  float* values = NULL;
  int count = 0;
  int result = lv_get_finger_pressure(0, &values, &count); /* no hand open: 2 */
  morvane_free_buffer(values);
  if (result != 2 || lv_is_connected() != 0) return 1;
  printf("lv: no hand open (%d)\n", result);
  return 0;
}
