#!/bin/sh
# Installs the build tree into a fresh prefix inside it, then builds a small C consumer
# against the installed tree twice, through pkg-config and through find_package(ostrel),
# and runs both; also runs the installed ventik.
#   usage: check-install.sh BUILD-DIR WORK-DIR LIBDIR VERSION CC [CFLAGS]
# CFLAGS are those the library was built with that a program linking it needs too
# (the sanitizers).
set -eu
build=$1
work=$2
libdir=$3
version=$4
cc=$5
cflags=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"

fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for file in "$libdir/libostrel.so.1" "$libdir/libostrel.so" include/ostrel.h \
    "$libdir/pkgconfig/ostrel.pc" "$libdir/cmake/ostrel/ostrelConfig.cmake" \
    "$libdir/cmake/ostrel/ostrelConfigVersion.cmake" bin/ventik \
    share/man/man1/ventik.1 share/man/man3/ostrel.3; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
[ "$(readlink "$prefix/$libdir/libostrel.so")" = libostrel.so.1 ] ||
  fail "libostrel.so does not link to libostrel.so.1"

expected="ostrel $version, header $(echo "$version" | awk -F. '{ print $1 * 10000 + $2 * 100 + $3 }'): 3 elements"
check_output() {  # WHAT PROGRAM
  output=$("$2") || fail "$1: the consumer failed"
  [ "$output" = "$expected" ] || fail "$1: printed '$output', expected '$expected'"
}

# pkg-config, with the installed tree's file only.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion ostrel)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -Wall -Werror -o "$work/consumer-pkg-config" "$here/consumer.c" \
  $(pkg-config --cflags --libs ostrel)
LD_LIBRARY_PATH="$prefix/$libdir" check_output pkg-config "$work/consumer-pkg-config"

# find_package; CMake gives the consumer a run path to the installed library.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" > "$work/cmake.log"
cmake --build "$work/cmake" > "$work/cmake-build.log"
check_output find_package "$work/cmake/consumer"
if [ -e "$work/cmake/consumer_static" ]; then
  check_output "find_package, static library" "$work/cmake/consumer_static"
fi

# The installed program finds the installed library by itself.
"$prefix/bin/ventik" -v | grep -q "^ventik using ostrel $version\$" || fail "installed ventik does not run"
echo "check-install: installed tree works"
