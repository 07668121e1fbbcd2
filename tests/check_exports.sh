#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the functions its header declares.
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u)
declared=$(grep -oE '^TAVO_API [^(]*\b(tavo_[a-z0-9_]+)\(' "$header" | grep -oE 'tavo_[a-z0-9_]+\($' | tr -d '(' | sort -u)
status=0
extra=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
if [ -n "$extra" ]; then echo "exported but not in the header:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
[ $status = 0 ] && echo "exports match the header: $(echo "$declared" | wc -l) functions"
exit $status
