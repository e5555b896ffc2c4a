#!/bin/sh
# Run on a clean system against a package's installed native folder DIR:
# the file side (libvornahelper_files.so, and the Node addon where there is
# one) must load with what DIR holds, the C library and the C++ runtime
# alone. ldd resolves what they need, directly or not: each name must be
# found, in DIR or as one of glibc's or the C++ runtime's; prints what it
# found wrong and exits 1, else nothing.
set -eu
dir=$(cd "$1" && pwd -P)
bad=""
for lib in "$dir/libvornahelper_files.so" "$dir"/vornahelper_files.node; do
  [ -e "$lib" ] || continue
  out=$(ldd "$lib" 2>&1) || { bad="$bad
$(basename "$lib"): ldd failed: $out"; continue; }
  for line in $(echo "$out" | sed -n 's/^[[:space:]]*\([^ ]*\) => not found.*/\1=MISSING/p;t;s/^[[:space:]]*\([^ ]*\) => \([^ ]*\) .*/\1=\2/p'); do
    name=${line%%=*} path=${line#*=}
    case $path in
      "$dir"/*) continue ;;
      MISSING) bad="$bad
$(basename "$lib"): $name not found" ;;
      *) case $name in
           libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | libstdc++.so.6 | libgcc_s.so.1) ;;
           *) bad="$bad
$(basename "$lib"): $name taken from the system ($path)" ;;
         esac ;;
    esac
  done
done
if [ -n "$bad" ]; then
  echo "vendored.sh: $dir:$bad" >&2
  exit 1
fi
