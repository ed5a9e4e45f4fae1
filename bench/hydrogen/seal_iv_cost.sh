#!/usr/bin/env bash
# What drawing the IV adds to sealing a small box: a 64-byte seal next to the same seal with its
# IV given, on the Gimli back end the library picks, as the ratio of their median CPU times.
# The generator's share is meant to stay within 1.2 times the seal with a given IV.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/bench/hydrogen/hydrogen_bench
chosen=$("$bench" --benchmark_filter='^$' 2>/dev/null | sed -n 's/^gimli back end chosen by the library: //p')
"$bench" --benchmark_filter="^secretbox_seal(_given_iv)?/$chosen/64\$" --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, -v impl="$chosen" '
    $1 ~ /_median"?$/ {
      name = $1; gsub(/"/, "", name)
      if (name ~ /^secretbox_seal_given_iv\//) given = $4; else if (name ~ /^secretbox_seal\//) drawn = $4
    }
    END {
      if (given == "" || drawn == "") { print "seal_iv_cost: no figures"; exit 1 }
      printf "64-byte seal on %s: %.0f ns with a drawn IV, %.0f ns with a given IV: %.2fx\n",
             impl, drawn, given, drawn / given
    }'
