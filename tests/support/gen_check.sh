#!/bin/sh
# Runs every table generator of tools/gen and compares what it writes with the
# committed table, so a hand edit of a generated file, or a generator that no
# longer makes its table, is caught. A generator missing from the list below
# fails the check too.
set -eu
src=$1; gen=$2; tables=$3; work=$4
rm -rf "$work"; mkdir -p "$work/er" "$work/l3"
fail=0
same() {  # made committed
  if ! cmp -s "$1" "$src/$2"; then echo "differs from its generator: $2"; fail=1; fi
}
"$gen/gen_aac_er_tables" "$tables/aac" "$work/er"
for f in eld_tables.cpp hcr_tables.cpp rvlc_tables.cpp; do same "$work/er/$f" "aac/decoder/$f"; done
"$gen/gen_aac_mdct_tables" "$tables/aac/kbd_windows.txt" "$work/mdct.cpp"; same "$work/mdct.cpp" aac/decoder/mdct_tables.cpp
"$gen/gen_aacd_tables" "$tables/aac" "$work/aacd.cpp"; same "$work/aacd.cpp" aac/decoder/aacd_tables.cpp
"$gen/gen_aace_tables" "$tables/aac" "$work/aace.cpp"; same "$work/aace.cpp" aac/encoder/aace_tables.cpp
"$gen/gen_flac_crc8" > "$work/crc8.cpp"; same "$work/crc8.cpp" flac/crc8_tables.cpp
"$gen/gen_wma_tables" "$tables/wma" "$work/wma.cpp" "$work/v3.cpp" "$work/dct.cpp" "$work/rl.cpp" "$work/window.cpp"
same "$work/wma.cpp" wma/core/wma_tables.cpp; same "$work/v3.cpp" wma/core/v3_tables.cpp
same "$work/dct.cpp" wma/core/dct_tables.cpp; same "$work/rl.cpp" wma/core/rl_tables.cpp
same "$work/window.cpp" wma/core/window_tables.cpp
"$gen/gen_wmapro_tables" "$tables/wma" "$work/pro.cpp"; same "$work/pro.cpp" wma/pro/pro_tables.cpp
"$gen/gen_wmapro_tables" --plus "$work/plus.cpp"; same "$work/plus.cpp" wma/pro/plus_tables.cpp
"$gen/gen_wmapro_tables" --fex "$work/fex.cpp"; same "$work/fex.cpp" wma/pro_ext/fex_codes.cpp
"$gen/l3_consts" "$work/l3"
for f in l3_imdct_tables.cpp l3_reorder_tables.cpp l3_requant_tables.cpp; do same "$work/l3/$f" "mpeg_audio/$f"; done
"$gen/l3_huffman" "$tables/mpeg_audio/l3_huffman.txt" "$work/l3h.cpp"; same "$work/l3h.cpp" mpeg_audio/l3_huffman_tables.cpp
known="gen_aac_er_tables gen_aac_mdct_tables gen_aacd_tables gen_aace_tables gen_flac_crc8 gen_wma_tables gen_wmapro_tables l3_consts l3_huffman"
for g in "$src"/tools/gen/*.cpp; do
  name=$(basename "$g" .cpp)
  case " $known " in *" $name "*) ;; *) echo "generator not checked: tools/gen/$name.cpp (add it to tests/support/gen_check.sh)"; fail=1;; esac
done
exit $fail
