#!/bin/sh
# Installs the build tree into a fresh prefix inside it, checks what the installed library
# exports and needs, then builds a small C consumer against the installed tree through
# pkg-config and through find_package(ostrel), with the static library too where it was
# built, and runs each; also runs the installed ventik, and checks the run paths of every
# program and library in the build tree and in the installed tree.
#   usage: check-install.sh BUILD-DIR WORK-DIR LIBDIR VERSION PRIVATE-RUNTIME CC [CFLAGS]
# PRIVATE-RUNTIME is ON where the shared library and ventik carry their own C++ runtime.
# CFLAGS are those the library was built with that a program linking it needs too
# (the sanitizers).
set -eu
build=$1
work=$2
libdir=$3
version=$4
private_runtime=$5
cc=$6
cflags=${7:-}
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

# The shared library: its name for the loader, and exactly the functions of its header as its
# interface, nothing of the C++ runtime or of its own internals.
library=$prefix/$libdir/libostrel.so.1
readelf -d "$library" | grep -q 'SONAME.*\[libostrel\.so\.1\]' || fail "libostrel.so.1 has another SONAME"
sed -n 's/^OSTREL_API .*[^A-Za-z_]\(XML_[A-Za-z_]*\)(.*/\1/p' "$prefix/include/ostrel.h" | sort > "$work/declared"
[ -s "$work/declared" ] || fail "no function found in ostrel.h"
# (nm shows each symbol's version where it knows them: all are OSTREL_1.)
nm -D --defined-only "$library" | awk '$2 != "A" || $3 != "OSTREL_1" { print $2, $3 }' |
  sed 's/@@OSTREL_1$//' | sort > "$work/exported"
sed 's/^/T /' "$work/declared" | diff "$work/exported" - > "$work/exports.diff" ||
  fail "libostrel.so.1 exports other symbols than the functions of ostrel.h: $(cat "$work/exports.diff")"
if [ "$private_runtime" = ON ]; then
  for program in "$library" "$prefix/bin/ventik"; do
    if readelf -d "$program" | grep 'NEEDED' | grep -E 'libstdc\+\+|libgcc_s|libm\.'; then
      fail "$program needs the shared C++ runtime or the math library it brings"
    fi
  done
fi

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
# The static library through pkg-config --static, which adds what the archive needs: the C++
# runtime, for a program in C.
archive=$prefix/$libdir/libostrel.a
if [ -e "$archive" ]; then
  # shellcheck disable=SC2046,SC2086
  "$cc" $cflags -Wall -Werror -o "$work/consumer-pkg-config-static" "$here/consumer.c" \
    $(pkg-config --cflags ostrel) $(pkg-config --static --libs ostrel | sed "s|-lostrel|$archive|")
  if readelf -d "$work/consumer-pkg-config-static" | grep 'NEEDED' | grep libostrel; then
    fail "the consumer of libostrel.a needs the shared library"
  fi
  check_output "pkg-config, static library" "$work/consumer-pkg-config-static"
fi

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

# No run path has an empty entry, which the loader takes for the current directory: a program
# run elsewhere would look there first for each library it loads, the C library too.
empty_entries=$(find "$build" "$prefix" -type f \( -perm -u+x -o -name '*.so*' \) | sort -u |
  while read -r file; do
    if readelf -d "$file" 2> /dev/null | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]$/\1/p' |
        grep -Eq '^$|^:|:$|::'; then
      echo "$file"
    fi
  done)
[ -z "$empty_entries" ] ||
  fail "a run path searches the current directory (an empty entry) in: $empty_entries"
echo "check-install: installed tree works"
