#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Turns a manual page written in Markdown into man(7) source:
#   render_page.sh PAGE.md OUT FOOTER      (PANDOC names the program, default pandoc)
# pandoc writes the page; then a dash that begins a word (the options, "dccstation - ...")
# and every dash inside such a word ("--power-on-resets") becomes the minus sign \-, so
# that options can be copied from the page, while hyphens inside other words
# ("serial-port", "F13-F28") stay hyphens. Requests (lines starting with a dot) are left
# alone.
set -eu
page=$1 out=$2 footer=$3
"${PANDOC:-pandoc}" --standalone --from markdown-smart --to man -M footer="$footer" -M date="" "$page" |
  sed -E '/^[.'\'']/b
          :again
          s/(^|[^A-Za-z0-9\\])-/\1\\-/; t again
          s/(\\-[A-Za-z0-9]+)-/\1\\-/; t again' >"$out.tmp"
mv "$out.tmp" "$out"
