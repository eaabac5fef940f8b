#!/usr/bin/env bash
# Installs the kit from a build tree into a fresh prefix, checks what landed
# there, then builds a C and a C++ program against it twice (CMake packages,
# then pkg-config with the plain compilers) and runs them, and checks that
# the flat library's package keeps to the hand library beside it.
# Usage: check_install.sh <build dir> <libdir> <C compiler> <C++ compiler> <generator>
set -euo pipefail
build=$1 libdir=$2 cc=$3 cxx=$4 generator=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
for lib in Morvane Tavrix Morvane_LV; do
  [ -L "$prefix/$libdir/lib$lib.so" ] || fail "no development link lib$lib.so"
  [ -L "$prefix/$libdir/lib$lib.so.1" ] || fail "no soname link lib$lib.so.1"
  soname=$(objdump -p "$prefix/$libdir/lib$lib.so" | awk '/SONAME/ {print $2}')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has soname '$soname'"
done
for f in include/morvane/morvane.h include/morvane/morvane_c.h include/tavrix/tavrix.h \
         include/morvane_lv/morvane_lv.h bin/rs485_demo bin/rs485_bus_demo bin/canfd_demo \
         lib/udev/rules.d/70-tavrix-adapter.rules \
         "$libdir/cmake/Morvane/MorvaneConfig.cmake" "$libdir/cmake/Tavrix/TavrixConfig.cmake" \
         "$libdir/cmake/MorvaneLV/MorvaneLVConfig.cmake" "$libdir/pkgconfig/morvane.pc" \
         "$libdir/pkgconfig/tavrix.pc" "$libdir/pkgconfig/morvane_lv.pc"; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
# The installed demos find their libraries without help.
if ldd "$prefix/bin/canfd_demo" | grep -q "not found"; then fail "canfd_demo misses a library"; fi

echo "== find_package"
cmake -S "$here/consumer" -B "$work/cmake" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the CMake consumers do not build"; }
"$work/cmake/consumer_c"
"$work/cmake/consumer_cxx"
"$work/cmake/consumer_lv"

echo "== find_package beside another Morvane package"
# A copy of the prefix whose only CMake package is the hand library's. Named
# by the project (its own Morvane_DIR, or a prefix listed before the kit's),
# it must not replace the hand library installed beside the flat library's
# package, the one libMorvane_LV was built with.
other=$work/other
cp -a "$prefix" "$other"
rm -r "$other/$libdir/cmake/MorvaneLV" "$other/$libdir/cmake/Tavrix"
for where in "-DMorvane_DIR=$other/$libdir/cmake/Morvane" "-DCMAKE_PREFIX_PATH=$other;$prefix"; do
  rm -rf "$work/cmake_other"
  cmake -S "$here/consumer" -B "$work/cmake_other" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" "$where" \
    -DKIT_EXPECT_PREFIX="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/other.log" 2>&1 ||
    { cat "$work/other.log"; fail "with $where the flat library's package takes another hand library"; }
done

echo "== pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# A static link of libTavrix on Linux needs libusb.
[ "$(pkg-config --print-requires-private tavrix)" = "libusb-1.0" ] ||
  fail "tavrix.pc requires privately '$(pkg-config --print-requires-private tavrix)', not libusb-1.0"
# shellcheck disable=SC2046
"$cc" -std=c99 -o "$work/pc_c" "$here/consumer/consumer.c" $(pkg-config --cflags --libs morvane tavrix morvane_lv)
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/pc_cxx" "$here/consumer/consumer.cpp" $(pkg-config --cflags --libs morvane tavrix)
# A program of the flat library through its module alone, which brings the
# hand library that the program calls to release arrays.
# shellcheck disable=SC2046
"$cc" -std=c99 -o "$work/pc_lv" "$here/consumer/consumer_lv.c" $(pkg-config --cflags --libs morvane_lv)
LD_LIBRARY_PATH=$prefix/$libdir "$work/pc_c"
LD_LIBRARY_PATH=$prefix/$libdir "$work/pc_cxx"
LD_LIBRARY_PATH=$prefix/$libdir "$work/pc_lv"
