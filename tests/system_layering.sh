#!/usr/bin/env bash
# The system layer (tools/system) knows nothing of KELMO: none of its files
# includes a header of tools/common, lib/module or lib/objfile, so that
# every arrow between it and the rest points into it.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if grep -nE '#[[:space:]]*include[[:space:]]*[<"](common|module|objfile)/' "$source_dir"/tools/system/*.h \
  "$source_dir"/tools/system/*.cpp; then
  echo "tools/system includes the headers above from the layers over it" >&2
  exit 1
fi
exit 0
