#!/bin/sh
# Fails when the top-level folders include each other in a ring: platform
# at the bottom, audio above it, the skin above both, shell on top, and the
# tests and bench above all of them.
set -eu
cd "$1"
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for folder in */; do
    folder=${folder%/}
    grep -rhoE '^#include "[a-z_]+/' "$folder" --include='*.h' --include='*.cpp' 2>/dev/null |
        sed -E 's/^#include "([a-z_]+)\//\1/' | sort -u |
        while read -r included; do
            [ "$included" = "$folder" ] || [ ! -d "$included" ] || echo "$folder $included"
        done
done >"$edges"
if ! tsort "$edges" >/dev/null 2>"$edges.err"; then
    echo "folders that include each other in a ring:"
    cat "$edges.err"
    echo "includes between folders:"
    cat "$edges"
    rm -f "$edges.err"
    exit 1
fi
rm -f "$edges.err"
