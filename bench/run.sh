#!/usr/bin/env bash
# Whole-program benchmark of kelbin, kelhex, kelsrec, kelvmem, kelcarray and kelmk against what no
# converter can beat, the kernel copying the same bytes (cp), and against the
# peers that do the same kind of work (dd, objcopy, srec_cat, xxd -r -p), timed
# with hyperfine.
#
#   bench/run.sh [--quick] [build-dir]      (build-dir defaults to build/release)
#
# Objects are made with the build's own kelmk from generated descriptions:
# images of 100 B, 64 KiB, 1 MiB, 16 MiB and 256 MiB, each without and with
# dense relocations (a 4-byte relocation every 64 bytes), and one with many
# exports. Every row of a group runs in one hyperfine run with the group's
# reference command, so a ratio compares commands under the same load. Groups
# marked "new output" remove every output before each run (--prepare); the
# others write onto the outputs of the run before. The table shows medians,
# the ratio to the reference and the peak RSS of one separate run
# (/usr/bin/time -f %M). --quick keeps to the small sizes, for checking that
# the script works.
#
# Generated files go to $KEL_BENCH_DIR (default build/bench-data), never into
# the tree; the full run needs about 5 GiB there. Needs: hyperfine, time,
# binutils (objcopy), srecord (srec_cat), xxd, python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

quick=0
if [[ "${1:-}" == "--quick" ]]; then quick=1; shift; fi
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
kelbin=$build/tools/kelbin/kelbin
kelhex=$build/tools/kelhex/kelhex
kelsrec=$build/tools/kelsrec/kelsrec
kelvmem=$build/tools/kelvmem/kelvmem
kelcarray=$build/tools/kelcarray/kelcarray
kelmk=$build/tools/kelmk/kelmk
for program in "$kelbin" "$kelhex" "$kelsrec" "$kelvmem" "$kelcarray" "$kelmk"; do
  [[ -x "$program" ]] || { echo "run.sh: $program is missing; build $build first" >&2; exit 1; }
done
missing=()
for tool in hyperfine objcopy srec_cat xxd python3; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[[ -x /usr/bin/time ]] || missing+=("/usr/bin/time (package time)")
if ((${#missing[@]})); then echo "run.sh: missing ${missing[*]}" >&2; exit 1; fi

data=${KEL_BENCH_DIR:-$root/build/bench-data}
mkdir -p "$data"
data=$(cd "$data" && pwd)
table=$data/table.tsv
: >"$table"

KiB=1024
MiB=$((1024 * 1024))
if ((quick)); then
  sizes=(100 $((64 * KiB)) $MiB)
  reloc_counts=(10000 100000)
  exports=100000
  gap=0x1000000
  export_code=$((64 * KiB))
  kelmk_lines=100000
  kelmk_zeros=$((64 * MiB))
else
  sizes=(100 $((64 * KiB)) $MiB $((16 * MiB)) $((256 * MiB)))
  reloc_counts=(100000 1000000)
  exports=1000000
  gap=0x20000000
  export_code=$((64 * KiB))
  kelmk_lines=1000000
  kelmk_zeros=1000000000
fi

label() {  # a size as the table shows it
  local n=$1
  if ((n >= MiB)); then echo "$((n / MiB)) MiB"; elif ((n >= KiB)); then echo "$((n / KiB)) KiB"; else echo "$n B"; fi
}

# Runs per size: many where a run takes milliseconds, fewer where it takes
# a second; at least 10, since the file system's writeback makes single runs
# of the large sizes move by half their time.
runs_for() {
  local n=$1
  if ((n >= 256 * MiB)); then echo 10; elif ((n >= 16 * MiB)); then echo 20; else echo 50; fi
}

# describe NAME CODE_BYTES DATA_BYTES RELOC_EVERY EXPORTS: writes NAME.kmo and
# makes NAME.o with kelmk. Code is 0x5A bytes, data 0xA5; RELOC_EVERY > 0
# puts a 4-byte relocation of the data's base every that many code bytes.
describe() {
  local name=$1 code=$2 data_bytes=$3 every=$4 symbols=$5
  [[ -s "$data/$name.o" ]] && return 0
  awk -v code="$code" -v data_bytes="$data_bytes" -v every="$every" -v symbols="$symbols" 'BEGIN {
    print "export symbol_segment=0 symbol_offset=0 symbol=_main"
    for (i = 1; i < symbols; i++) printf "export symbol_segment=0 symbol_offset=%d symbol=s%d\n", i % code, i
    if (every > 0) for (at = 0; at + 4 <= code; at += every)
      printf "relocation patch_offset=%d patch_width=4 target_segment=1\n", at
    printf "segment type=1 number=0\n  fill %d 0x5A\n", code
    printf "segment type=2 number=1\n  fill %d 0xA5\n", data_bytes
  }' >"$data/$name.kmo"
  "$kelmk" "$data/$name.kmo" "$data/$name.o"
}

# An image of n bytes: code of n - n/4, data of n/4 (code length is a
# multiple of 16, so no gap).
make_objects() {
  local n=$1 data_bytes=$(($1 / 4)) code
  code=$((n - data_bytes))
  describe "plain-$n" "$code" "$data_bytes" 0 1
  describe "reloc-$n" "$code" "$data_bytes" 64 1
  "$kelbin" "$data/plain-$n.o" "$data/plain-$n.bin" >/dev/null
}

# Every output a command below writes; removed before each run of a group
# that writes new outputs.
outputs="out.cp out.bin out.hex out.s19 out.o out.dd out.objcopy out.objcopy.hex out.objcopy.s19 out.srec.hex"
outputs+=" out.srec.s19 out.xxd out.mem out.c"

# group TITLE RUNS REF_LABEL REF_COMMAND [LABEL COMMAND]...: one hyperfine run
# over all commands; appends one table row per command. A title that ends in
# "new output" has every output removed before each run.
group() {
  local title=$1 runs=$2
  shift 2
  local labels=() commands=() prepare=()
  while (($#)); do labels+=("$1"); commands+=("$2"); shift 2; done
  [[ "$title" == *"new output" ]] && prepare=(--prepare "rm -f $outputs")
  local json=$data/last.json
  hyperfine -N --style none --warmup 2 --runs "$runs" "${prepare[@]}" --export-json "$json" "${commands[@]}" >/dev/null
  local i rss
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086  # the command is a word list, as hyperfine -N takes it
    /usr/bin/time -f %M -o "$data/rss" ${commands[$i]} >/dev/null 2>&1 || true
    rss=$(tail -n 1 "$data/rss")
    python3 - "$json" "$i" "$title" "${labels[$i]}" "$rss" >>"$table" <<'EOF'
import json, sys
path, index, title, label, rss = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
results = json.load(open(path))["results"]
median = results[index]["median"]
print(f"{title}\t{label}\t{median * 1e3:.2f}\t{median / results[0]['median']:.2f}\t{rss}")
EOF
  done
}

cd "$data"
echo "objects in $data" >&2

# Start-up: a 100-byte image against dd copying the object. Outputs go to
# /dev/null here: ext4 starts writeback when a file that was truncated is
# closed, which on a busy disk costs milliseconds and would hide start-up.
make_objects 100
group "start-up, 100 B, output to /dev/null" 300 \
  "dd (reference)" "dd if=plain-100.o of=/dev/null status=none" \
  "kelbin" "$kelbin plain-100.o /dev/null" \
  "kelhex" "$kelhex plain-100.o /dev/null" \
  "kelsrec" "$kelsrec plain-100.o /dev/null" \
  "cat" "cat plain-100.o" \
  "objcopy -O binary" "objcopy -I binary -O binary plain-100.bin out.objcopy" \
  "/bin/true" "/bin/true"
group "start-up, 100 B, output to a file" 100 \
  "dd (reference)" "dd if=plain-100.o of=out.dd status=none" \
  "kelbin" "$kelbin plain-100.o out.bin" \
  "kelhex" "$kelhex plain-100.o out.hex" \
  "kelsrec" "$kelsrec plain-100.o out.s19" \
  "cp" "cp plain-100.o out.cp"

# Each size into new outputs and onto existing ones; the reference is cp of
# the object (kelbin) or of the converter's own finished text file (kelhex,
# kelsrec).
for n in "${sizes[@]}"; do
  ((n == 100)) && continue
  make_objects "$n"
  "$kelhex" "plain-$n.o" "plain-$n.hex" >/dev/null
  "$kelsrec" "plain-$n.o" "plain-$n.s19" >/dev/null
  runs=$(runs_for "$n")
  size=$(label "$n")
  for onto in "new output" "existing output"; do
    group "flat, $size, $onto" "$runs" \
      "cp of the object (reference)" "cp plain-$n.o out.cp" \
      "kelbin" "$kelbin plain-$n.o out.bin" \
      "dd" "dd if=plain-$n.o of=out.dd bs=$n status=none" \
      "objcopy -O binary" "objcopy -I binary -O binary plain-$n.bin out.objcopy"
    group "flat, $size, relocation every 64 B, $onto" "$runs" \
      "cp of the object (reference)" "cp reloc-$n.o out.cp" \
      "kelbin" "$kelbin reloc-$n.o out.bin" \
      "objcopy -O binary" "objcopy -I binary -O binary plain-$n.bin out.objcopy"
    hex_peers=("cp of the HEX file (reference)" "cp plain-$n.hex out.cp"
               "kelhex" "$kelhex plain-$n.o out.hex"
               "objcopy -O ihex" "objcopy -I binary -O ihex plain-$n.bin out.objcopy.hex")
    srec_peers=("cp of the S-record file (reference)" "cp plain-$n.s19 out.cp"
                "kelsrec" "$kelsrec plain-$n.o out.s19"
                "objcopy -O srec" "objcopy -I binary -O srec plain-$n.bin out.objcopy.s19")
    # srec_cat takes seconds per 16 MiB; past that it would dominate the run.
    if ((n <= 16 * MiB)); then
      hex_peers+=("srec_cat" "srec_cat plain-$n.bin -binary -o out.srec.hex -intel")
      srec_peers+=("srec_cat" "srec_cat plain-$n.bin -binary -o out.srec.s19 -motorola")
    fi
    group "Intel HEX, $size, $onto" "$runs" "${hex_peers[@]}"
    group "Motorola S-records, $size, $onto" "$runs" "${srec_peers[@]}"
  done
done

# kelhex's and kelsrec's record options at 16 MiB (1 MiB with --quick),
# each against cp of the text file it writes itself, new and existing
# outputs: the goal is the default's ratio.
option_n=$((quick ? MiB : 16 * MiB))
make_objects "$option_n"
for run in "kelhex --record-length 255" "kelhex --linear" "kelsrec --record-length 250" "kelsrec --address-length 4"; do
  option=${run#* }
  if [[ $run == kelhex* ]]; then
    converter=$kelhex format="Intel HEX" suffix=hex
  else
    converter=$kelsrec format="Motorola S-records" suffix=s19
  fi
  option_text=plain-$option_n${option// /}.$suffix
  # shellcheck disable=SC2086  # the option is two words or one
  "$converter" $option "plain-$option_n.o" "$option_text" >/dev/null
  for onto in "new output" "existing output"; do
    group "$format $option, $(label "$option_n"), $onto" "$(runs_for "$option_n")" \
      "cp of its text file (reference)" "cp $option_text out.cp" \
      "$run" "$converter $option plain-$option_n.o out.$suffix"
  done
done

# The steps on the image at 16 MiB (1 MiB with --quick): each program with
# a CRC-32 stored against the same run without it (goal: at most 1.1x),
# with srec_cat's CRC-32 filter on kelbin's image as a peer; one lane of
# two against the whole image (goal: at most 1.3x).
for program in kelbin kelhex kelsrec; do
  case $program in
    kelbin) converter=$kelbin suffix=bin ;;
    kelhex) converter=$kelhex suffix=hex ;;
    kelsrec) converter=$kelsrec suffix=s19 ;;
  esac
  peer=()
  [[ $program == kelbin ]] && command -v srec_cat >/dev/null &&
    peer=("srec_cat -crc32-l-e of kelbin's image" "srec_cat plain-$option_n.bin -binary -crc32-l-e $option_n -o out.cp -binary")
  group "$program --checksum crc32, $(label "$option_n"), new output" "$(runs_for "$option_n")" \
    "$program (reference)" "$converter plain-$option_n.o out.$suffix" \
    "$program --checksum crc32" "$converter --checksum crc32 plain-$option_n.o out.$suffix" "${peer[@]}"
  group "$program --interleave 2, $(label "$option_n"), new output" "$(runs_for "$option_n")" \
    "$program (reference)" "$converter plain-$option_n.o out.$suffix" \
    "$program --interleave 2 --byte 1" "$converter --interleave 2 --byte 1 plain-$option_n.o out.$suffix"
done

# Zeros through a step: a 100-byte object padded to 4 GiB with a CRC-32
# behind the padding, against the same padding without it (goal: at most
# 2x). Both leave the padding a hole; the CRC follows the zeros without
# walking them.
group "kelbin --pad-to 0xFFFFFFFC, 100 B object, new output" 20 \
  "kelbin --pad-to 0xFFFFFFFC (reference)" "$kelbin --pad-to 0xFFFFFFFC plain-100.o out.bin" \
  "kelbin --pad-to 0xFFFFFFFC --checksum crc32" "$kelbin --pad-to 0xFFFFFFFC --checksum crc32 plain-100.o out.bin"

# Gaps: a 100-byte object behind a large alignment against dd writing as
# many zeros; kelhex and kelsrec with a 16 MiB gap.
gap_bytes=$((gap))
group "gaps, 100 B object" 5 \
  "dd, $(label "$gap_bytes") of zeros (reference)" "dd if=/dev/zero of=out.dd bs=$MiB count=$((gap_bytes / MiB)) status=none" \
  "kelbin -p $gap" "$kelbin -p $gap plain-100.o out.bin" \
  "kelhex -p 0x1000000" "$kelhex -p 0x1000000 plain-100.o out.hex" \
  "kelsrec -p 0x1000000" "$kelsrec -p 0x1000000 plain-100.o out.s19"

# Record counts: kelmk and the conversions should cost the same per record
# at 10x the records.
for count in "${reloc_counts[@]}"; do
  describe "relocs-$count" $((count * 64)) 64 64 1
done
small=${reloc_counts[0]} large=${reloc_counts[1]}
group "kelmk, relocation lines" 5 \
  "kelmk, $small lines (reference)" "$kelmk relocs-$small.kmo out.o" \
  "kelmk, $large lines" "$kelmk relocs-$large.kmo out.o"
group "kelbin, relocations" 5 \
  "kelbin, $small relocations (reference)" "$kelbin relocs-$small.o out.bin" \
  "kelbin, $large relocations" "$kelbin relocs-$large.o out.bin"

# kelmk against xxd -r -p, which turns hex text of the same size into bytes:
# a relocation every 4 bytes of a code segment, one line each.
if [[ ! -s kelmk-lines.kmo ]]; then
  awk -v lines="$kelmk_lines" 'BEGIN {
    print "export symbol_segment=0 symbol_offset=0 symbol=_main"
    for (i = 0; i < lines; i++) printf "relocation patch_offset=%d patch_width=4 target_segment=1\n", i * 4
    printf "segment type=1 number=0\n  fill %d 0x5A\nsegment type=2 number=1\n  fill 64 0xA5\n", lines * 4
  }' >kelmk-lines.kmo
  text_size=$(wc -c <kelmk-lines.kmo)
  head -c $((text_size / 2)) /dev/urandom | xxd -p >kelmk-lines.hex
  truncate -s "$text_size" kelmk-lines.hex
  "$kelmk" kelmk-lines.kmo kelmk-lines.o
fi
group "kelmk, $kelmk_lines relocation lines ($(label "$(wc -c <kelmk-lines.kmo)") of text), new output" 15 \
  "xxd -r -p, as much hex text (reference)" "xxd -r -p kelmk-lines.hex out.xxd" \
  "kelmk" "$kelmk kelmk-lines.kmo out.o"

# kelmk's zeros against cp of a file of the same size.
printf 'segment type=1\n  zeros %d\n' "$kelmk_zeros" >kelmk-zeros.kmo
[[ -s zeros.bin ]] || head -c "$kelmk_zeros" /dev/zero >zeros.bin
for onto in "new output" "existing output"; do
  group "kelmk, zeros $kelmk_zeros, $onto" 5 \
    "cp of a $(label "$kelmk_zeros") file (reference)" "cp zeros.bin out.cp" \
    "kelmk" "$kelmk kelmk-zeros.kmo out.o"
done

describe "exports-$((exports / 10))" "$export_code" 64 0 $((exports / 10))
describe "exports-$exports" "$export_code" 64 0 "$exports"
group "exports" 5 \
  "kelbin, $((exports / 10)) exports (reference)" "$kelbin exports-$((exports / 10)).o out.bin" \
  "kelbin, $exports exports" "$kelbin exports-$exports.o out.bin" \
  "kelhex, $exports exports" "$kelhex exports-$exports.o out.hex" \
  "kelsrec, $exports exports" "$kelsrec exports-$exports.o out.s19" \
  "kelmk, $exports export lines" "$kelmk exports-$exports.kmo out.o"

# Memory files and C arrays at 16 MiB (1 MiB with --quick), each against cp
# of its own output (goal: at most 1.3x, as kelhex).
"$kelvmem" -q "plain-$option_n.o" "plain-$option_n.mem"
"$kelcarray" -q "plain-$option_n.o" "plain-$option_n.c"
for onto in "new output" "existing output"; do
  group "Verilog memory file, $(label "$option_n"), $onto" "$(runs_for "$option_n")" \
    "cp of its memory file (reference)" "cp plain-$option_n.mem out.cp" \
    "kelvmem" "$kelvmem plain-$option_n.o out.mem" \
    "kelvmem --word-width 4" "$kelvmem --word-width 4 --word-endian little plain-$option_n.o out.mem"
  group "C array, $(label "$option_n"), $onto" "$(runs_for "$option_n")" \
    "cp of its C file (reference)" "cp plain-$option_n.c out.cp" \
    "kelcarray" "$kelcarray plain-$option_n.o out.c"
done

# Added inputs. kelhex merging a 16 MiB HEX file (1 MiB with --quick) into
# a 100-byte object's image, against kelhex writing the same image from an
# object (goal: at most 2x) and srec_cat merging the same two HEX files;
# kelbin adding a 256 MiB blob (1 MiB with --quick) against cp of it (goal:
# at most 1.2x). The table's peak RSS is the memory goal (under 32 MiB).
merge_n=$((quick ? MiB : 16 * MiB))
[[ -s big.hex ]] || "$kelhex" -q --linear -o 0x10000000 "plain-$merge_n.o" big.hex
[[ -s small.hex ]] || "$kelhex" -q --linear plain-100.o small.hex
group "kelhex --add-hex, $(label "$merge_n") HEX input, new output" "$(runs_for "$merge_n")" \
  "kelhex, the image from an object (reference)" "$kelhex --linear -o 0x10000000 plain-$merge_n.o out.hex" \
  "kelhex --linear --add-hex" "$kelhex --linear --add-hex big.hex plain-100.o out.hex" \
  "srec_cat merging the same two files" "srec_cat small.hex -intel big.hex -intel -o out.srec.hex -intel"
blob_n=$((quick ? MiB : 256 * MiB))
make_objects "$blob_n"
group "kelbin --add-binary, $(label "$blob_n") blob, new output" "$(runs_for "$blob_n")" \
  "cp of the blob (reference)" "cp plain-$blob_n.bin out.cp" \
  "kelbin --add-binary" "$kelbin --add-binary plain-$blob_n.bin@0x100000 plain-100.o out.bin"

rm -f out.* last.json rss

python3 - "$table" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
print("| work | command | median ms | ratio to reference | peak RSS MiB |")
print("|---|---|---:|---:|---:|")
for title, label, median, ratio, rss in rows:
    rss_mib = f"{int(rss) / 1024:.1f}" if rss.isdigit() else rss
    print(f"| {title} | {label} | {median} | {ratio} | {rss_mib} |")
EOF
