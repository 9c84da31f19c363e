#!/bin/bash
# The bundle's programs and libraries look for libraries only inside the bundle: each entry
# of their run path starts with $ORIGIN, and none is empty (an empty entry is the current
# directory, where anyone may have put a library of the same name).
set -euo pipefail
bundle=$1
checked=0
failed=0
for file in "$bundle"/bin/* "$bundle"/lib/*.so; do
  [ -f "$file" ] || continue
  head -c 4 "$file" | grep -q "ELF" || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ -n "$paths" ] || continue
  case ":$paths:" in
    *::*) echo "FAIL: $file has an empty entry in its run path '$paths'"; failed=1 ;;
  esac
  for entry in ${paths//:/ }; do
    if [[ "$entry" != '$ORIGIN'* ]]; then
      echo "FAIL: $file searches '$entry' (run path '$paths')"
      failed=1
    fi
  done
done
echo "checked $checked files"
[ "$checked" -ge 4 ] || { echo "FAIL: expected the program and its three libraries"; exit 1; }
exit $failed
