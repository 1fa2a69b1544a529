#!/usr/bin/env bash
# Counts what the data layer still leaves to its callers, to compare with
# the targets for its shape (a report, not a check: it always exits 0).
#
#   data-census.sh           the totals
#   data-census.sh -v        the totals, each with the places counted
#
# - lines of src/ reading a row by its key's name (rowInt, rowText,
#   rowString), by folder;
# - declarations in src/data/*.h that hand out a map or raw rows (tv::Map,
#   std::vector<tv::Map>, db::Rows, std::optional<tv::Map>, bare or in a
#   Result<>);
# - functions outside src/data/ whose whole body is `return data::...;`
#   (a definition starting at the line's first column: lambdas are not
#   counted);
# - `using X = data::...;` aliases outside src/data/;
# - the src/data/ headers included outside src/data/, by header.
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=0
[[ "${1:-}" == "-v" ]] && verbose=1

section() {  # section <title> <count> <details>
  echo "$1: $2"
  if [[ $verbose -eq 1 && -n "$3" ]]; then printf '%s\n' "$3" | sed 's/^/    /'; fi
}

# Lines holding a read (what grep -c counts, the figure the targets use),
# and every read, two on one line too.
total="$(grep -rhoE '\brow(Int|Text|String)\(' src --include='*.cpp' --include='*.h' | wc -l || true)"
lines="$(grep -rhE '\brow(Int|Text|String)\(' src --include='*.cpp' --include='*.h' | wc -l || true)"
by_folder="$(grep -rcE '\brow(Int|Text|String)\(' src --include='*.cpp' --include='*.h' | awk -F: '$2 > 0 {
  split($1, p, "/"); n[p[2]] += $2 } END { for (f in n) printf "%5d %s\n", n[f], f }' | sort -rn || true)"
section "lines reading a row by key name in src/ ($total reads)" "$lines" "$by_folder"

maps="$(grep -nE '^\s*(static\s+)?(Result<)?(db::Rows|tv::Map|std::vector<tv::Map>|std::optional<tv::Map>)>?\s+\w+\(' \
  src/data/*.h || true)"
section "map-returning declarations in src/data/*.h" "$(printf '%s' "$maps" | grep -c . || true)" "$maps"

# shellcheck disable=SC2016  # the variables are the Perl program's own
forwarder='while (/^([A-Za-z][^;{}]*?\))\s*(?:const\s*)?\{\s*return\s+data::[^;{}]*;\s*\}/mg) {
  my $line = 1 + (substr($_, 0, $-[0]) =~ tr/\n//); (my $head = $1) =~ s/\s+/ /g; print "$ARGV:$line: $head\n" }'
forwarders="$(find src -path src/data -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort |
  xargs perl -0ne "$forwarder")"
section "forwarders to data:: outside src/data/" "$(printf '%s' "$forwarders" | grep -c . || true)" "$forwarders"

aliases="$(grep -rnE '^\s*using\s+\w+\s*=\s*(tv::)?data::' src --include='*.cpp' --include='*.h' | grep -v '^src/data/' || true)"
section "using-aliases of data:: outside src/data/" "$(printf '%s' "$aliases" | grep -c . || true)" "$aliases"

includes="$(grep -rhoE '^\s*#\s*include\s*"data/[^"]+"' src --include='*.cpp' --include='*.h' --exclude-dir=data |
  sed -E 's/.*"(data\/[^"]+)"/\1/' | sort | uniq -c | sort -rn || true)"
section "src/data/ headers included outside src/data/" "$(printf '%s' "$includes" | grep -c . || true)" "$includes"
