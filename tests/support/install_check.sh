#!/bin/sh
# Installs the build into a scratch prefix and builds a C program against the
# installed package through pkg-config, as a user of the library would.
set -eu
build=$1; work=$2; cc=${3:-cc}
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig"
cat > "$work/use.c" <<'C'
#include <olmkac/olmkac.h>
#include <stdio.h>
int main(void) {
  kcmn_cfg cfg;
  (void)cfg;
  puts("olmkac ok");
  return 0;
}
C
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -o "$work/use" "$work/use.c" $(pkg-config --cflags --libs olmkac)
libdir=$(pkg-config --variable=libdir olmkac)
soname=$(readelf -d "$libdir/libolmkac.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$soname" ] && [ -e "$libdir/$soname" ] || { echo "no SONAME link in $libdir"; exit 1; }
LD_LIBRARY_PATH="$libdir" "$work/use"
