#!/bin/sh
# Runs the fuzz target the same way every time, for the test suite:
#   fuzz_configtext.sh WORK_FOLDER FUZZER LIBFUZZER_OPTIONS... CORPUS...
# The caller gives a fixed seed and number of runs. What the run finds goes to WORK_FOLDER,
# emptied first, so no run leans on an earlier one; WORK_FOLDER must come first among the
# corpus folders, as libFuzzer writes into the first one only.
set -eu
work=$1
fuzzer=$2
shift 2
rm -rf "$work"
mkdir "$work"
cd "$work"
# Addresses steer some of libFuzzer's choices (pointers it sees compared, the sanitizers'
# inline caches), so the run goes without address randomisation where the system allows it.
if setarch -R true 2>/dev/null; then
    exec setarch -R "$fuzzer" -reload=0 "$@"
fi
echo "setarch -R is not allowed here: the run may take other paths than elsewhere" >&2
exec "$fuzzer" -reload=0 "$@"
