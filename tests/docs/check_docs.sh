#!/usr/bin/env bash
# Checks that the documentation covers the interface: a doc comment directly above every
# exported function and on every record field of the public header, a "### key" entry in
# docs/configuration.md for every JSON key the code reads, and a "### slot" entry in
# docs/backend.md for every backend slot.
set -uo pipefail
root=${1:?source dir}
header=$root/include/tavo.h
config_doc=$root/docs/configuration.md
backend_doc=$root/docs/backend.md
status=0
fail() { echo "$*"; status=1; }

for f in "$header" "$config_doc" "$backend_doc" "$root/docs/json.md" "$root/docs/README.md"; do
  [ -s "$f" ] || fail "missing: $f"
done
[ $status = 0 ] || exit 1

# Functions: the line above each TAVO_API declaration closes a /** block.
undocumented=$(awk '
  { t = $0; sub(/^[ \t]+/, "", t) }
  t ~ /^\/\*/ { doc = (t ~ /^\/\*\*/) }
  /^TAVO_API / {
    name = $0; sub(/\(.*/, "", name); sub(/.*[ *]/, "", name)
    if (!(prev ~ /\*\/[ \t]*$/ && last_doc)) print name
  }
  /\*\/[ \t]*$/ { last_doc = doc }
  { prev = $0 }' "$header")
[ -z "$undocumented" ] || fail "exported functions without a comment block directly above them in tavo.h:
$undocumented"

# Record fields: each declaration of a typedef struct carries /**< or follows a comment block.
bare_fields=$(awk '
  /^typedef struct [a-z_]+ \{/ { rec = $3; inrec = 1; next }
  inrec && /^\} / { inrec = 0 }
  !inrec { next }
  {
    t = $0; sub(/^[ \t]+/, "", t)
    if (!incomment && t ~ /^\/\*/) { standalone = 1; doc = (t ~ /^\/\*\*/) }
    else if (!incomment && $0 ~ /\/\*/) { standalone = 0 }
    is_comment_line = incomment || t ~ /^\/\*/
    if (!is_comment_line && !pending && t != "") { pending = 1; ok = doc_above; first = t }
    if (pending && $0 ~ /\/\*\*</) ok = 1
    code = $0; if (incomment) code = ""; sub(/\/\*.*/, "", code)
    if (pending && code ~ /;/) { if (!ok) print rec ": " first; pending = 0 }
    c = $0; if (!incomment) { if (c ~ /\/\*/) { sub(/.*\/\*/, "", c); if (c !~ /\*\//) incomment = 1 } }
    else if (c ~ /\*\//) incomment = 0
    doc_above = ($0 ~ /\*\/[ \t]*$/ && !incomment && standalone && doc)
  }' "$header")
[ -z "$bare_fields" ] || fail "record fields without a comment in tavo.h:
$bare_fields"

# Configuration keys: the keys of the settings tables (the configuration, the fake backend's
# options) are checked against the reference by the unit test SettingsTable.DocsListEveryKey.
# Here: any key read from a JSON object outside a table, by a member lookup
# "reader(obj, "key"", where the object of a file is the identifier most often used that way.
pairs_of() {  # "reader obj key" lines of a file
  grep -oE '[A-Za-z_][A-Za-z0-9_]*\(\s*[A-Za-z_][A-Za-z0-9_]*\s*,\s*"[a-z][a-z0-9_]*"' "$1" |
    sed -E 's/^([A-Za-z0-9_]+)\(\s*([A-Za-z0-9_]+)\s*,\s*"([a-z0-9_]+)"$/\1 \2 \3/'
}
main_object() { awk '{ n[$2]++ } END { for (o in n) if (n[o] > best) { best = n[o]; obj = o } print obj }'; }
readers="tavo_json_int32|tavo_json_flag|tavo_json_text"
for f in $( (grep -rlE 'yyjson' "$root/src"; [ -n "$readers" ] && grep -rlE "\b($readers)\(" "$root/src") | sort -u); do
  pairs=$(pairs_of "$f")
  [ -n "$pairs" ] || continue
  obj=$(echo "$pairs" | main_object)
  keys=$(echo "$pairs" | awk -v o="$obj" -v r="^($readers)$" '$2 == o || (r != "^()$" && $1 ~ r) { print $3 }' | sort -u)
  for key in $keys; do
    grep -qx "### $key" "$config_doc" || fail "key \"$key\" read in ${f#$root/} has no \"### $key\" entry in docs/configuration.md"
  done
done

# Backend slots: every callback of tavo_backend has an entry in the backend guide.
slots=$(awk '/^typedef struct tavo_backend \{/ { on = 1 } on && /^\} tavo_backend;/ { on = 0 } on' "$header" |
        grep -oE '\(\*[a-z_0-9]+\)' | tr -d '(*)' | grep -v '^reserved')
[ -n "$slots" ] || fail "no slots found in tavo_backend"
for slot in $slots; do
  grep -qx "### $slot" "$backend_doc" || fail "backend slot $slot has no \"### $slot\" entry in docs/backend.md"
done

[ $status = 0 ] && echo "documentation covers the header's functions and fields, the configuration keys and the backend slots"
exit $status
