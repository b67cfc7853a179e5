#!/usr/bin/env bash
# The installed library as other projects use it. One step a call:
#   prefix       install the build into WORK/prefix
#   libraries    every installed binary loads without LD_LIBRARY_PATH, from
#                the prefix only, with RUNPATHs relative to itself
#   find_package a C project through the CMake package, shared and static
#   pkg_config   a C program built with pkg-config's flags, shared and static
#   subproject   the C project with the source tree inside it
#   java         a Java program with only java.library.path set
# Usage: check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION STEP
# (CC, CXX, JAVAC, JAVA and JAR from the environment).
set -euo pipefail
build=$1 source=$2 work=$3 version=$4 step=$5
here=$(cd "$(dirname "$0")" && pwd)
consumer_dir=$here/consumer
prefix=$work/prefix
libdir=$prefix/lib
unset LD_LIBRARY_PATH

fail() { echo "FAIL: $*" >&2; exit 1; }
# Each consumer codes one frame and names the version it was built with.
run() {
  local out
  out=$("$@") || fail "$* exited with $?"
  echo "$out"
  [[ $out == "vxh263enc $version: "* ]] || fail "$*: unexpected output"
}
consumer() {  # build folder, extra cmake arguments
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S "$consumer_dir" -B "$dir" -DCMAKE_C_COMPILER="$CC" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "configure"; }
  cmake --build "$dir" -j 4 >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "build"; }
  run "$dir/consumer_shared"
  run "$dir/consumer_static"
  readelf -d "$dir/consumer_static" | grep -q 'NEEDED.*libvxh263enc' && fail "consumer_static needs the shared library"
  return 0
}

case $step in
prefix)
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  for f in include/vxh263enc.h lib/libvxh263enc.a lib/pkgconfig/vxh263enc.pc bin/h263enc \
           lib/cmake/vxh263enc/vxh263encConfig.cmake lib/cmake/vxh263enc/vxh263encConfigVersion.cmake \
           share/doc/vxh263enc/README.md; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
  done
  for lib in vxh263enc vxutil; do
    [ -f "$libdir/lib$lib.so.$version" ] || continue
    [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.${version%%.*}" ] || fail "lib$lib.so link"
    [ "$(readlink "$libdir/lib$lib.so.${version%%.*}")" = "lib$lib.so.$version" ] || fail "lib$lib.so.${version%%.*} link"
    readelf -d "$libdir/lib$lib.so.$version" | grep -q "SONAME.*\[lib$lib.so.${version%%.*}\]" || fail "lib$lib SONAME"
  done
  [ -f "$libdir/libvxh263enc.so.$version" ] || fail "libvxh263enc.so.$version not installed"
  # The static library holds no Java bridge.
  nm "$libdir/libvxh263enc.a" 2>/dev/null | grep -q ' T Java_' && fail "libvxh263enc.a holds JNI functions"
  # h263enc finds its FFmpeg module in the prefix.
  if [ -f "$build/tools/h263enc-libav.so" ]; then
    "$prefix/bin/h263enc" --version | grep -q "FFmpeg's libraries (" || fail "h263enc without its FFmpeg module"
  fi
  echo "installed into $prefix"
  ;;
libraries)
  while IFS= read -r f; do
    readelf -h "$f" >/dev/null 2>&1 || continue
    deps=$(ldd "$f") || fail "ldd $f"
    grep -q 'not found' <<<"$deps" && { echo "$deps"; fail "$f: a library is not found"; }
    # Our own libraries come from the prefix, not from a build folder.
    while read -r name _ path _; do
      case $name in libvxh263enc* | libvxutil*) [[ $path == "$prefix"/* ]] || fail "$f: $name from $path" ;; esac
    done <<<"$deps"
    runpath=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')
    IFS=: read -ra entries <<<"$runpath"
    for e in "${entries[@]}"; do
      [[ $e == '$ORIGIN' || $e == '$ORIGIN/'* ]] || fail "$f: RUNPATH entry '$e'"
    done
    echo "$f: RUNPATH '${runpath}', all found"
  done < <(find "$prefix/bin" "$libdir" -type f \( -name '*.so*' -o -perm -u+x \) | sort)
  ;;
find_package)
  consumer "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix"
  ;;
pkg_config)
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --modversion vxh263enc)" = "$version" ] || fail "pkg-config --modversion"
  dir=$work/pkg_config
  rm -rf "$dir" && mkdir -p "$dir"
  # shellcheck disable=SC2046
  "$CC" -o "$dir/consumer_shared" "$here/../c_api/c_api_program.c" $(pkg-config --cflags --libs vxh263enc) -Wl,-rpath,"$libdir"
  run "$dir/consumer_shared"
  # Fully static: the archive and everything it needs come from the link line alone.
  # shellcheck disable=SC2046
  "$CC" -static -o "$dir/consumer_static" "$here/../c_api/c_api_program.c" $(pkg-config --cflags --libs --static vxh263enc)
  run "$dir/consumer_static"
  ;;
subproject)
  consumer "$work/subproject" -DVXH263_SOURCE="$source" -DCMAKE_CXX_COMPILER="$CXX"
  # Inside another project only the library is built.
  for extra in tests/test_api tools/h263enc; do
    [ ! -e "$work/subproject/vxh263enc/$extra" ] || fail "the subproject built $extra"
  done
  ;;
java)
  jar=$prefix/share/java/vxh263enc.jar
  [ -f "$prefix/share/java/vxh263enc-javadoc.jar" ] || fail "javadoc jar not installed"
  "$JAR" tf "$prefix/share/java/vxh263enc-javadoc.jar" | grep -q 'H263Encoder.html' || fail "javadoc jar without H263Encoder"
  dir=$work/java
  rm -rf "$dir" && mkdir -p "$dir"
  "$JAVAC" -d "$dir" -cp "$jar" "$here/Consumer.java"
  run "$JAVA" -Xcheck:jni -Djava.library.path="$libdir" -cp "$jar:$dir" Consumer "$version"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
