#!/usr/bin/env bash
# The ARM64 programs (build/linux-arm64, run under qemu-aarch64) against the
# x86-64 ones (build/release) on every example and fixture
# (.ci/parity_cases.sh): every byte, message and status the same, and the
# ARM64 dump rebuilds each object through the ARM64 kelmk.
source "$(dirname "$0")/parity_cases.sh"
other_tools=$root/build/linux-arm64/tools
other_suffix=
other_label=ARM64
qemu=${KEL_QEMU:-qemu-aarch64}

other_run() { "$qemu" -L /usr/aarch64-linux-gnu "$@"; }
other_text() { return 0; }

parity_run_all
