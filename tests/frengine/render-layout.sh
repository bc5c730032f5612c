#!/bin/sh
# Renders test pages with a layout, as 300 dpi A4 PNG images, black on white
# (texts must hold no "%" or backslash: ImageMagick reads those as escapes).
#
#   render-layout.sh columns FONT LEFT RIGHT OUT   two columns of text
#   render-layout.sh table FONT TABLE OUT          the tab-separated rows of
#                                                  TABLE as a table, its cells
#                                                  in columns 560 pixels apart
#   render-layout.sh ruled FONT TABLE OUT          the same table with rules
#                                                  around every cell
set -eu
kind=$1 font=$2
convert=${CONVERT:-convert}

page() {
  out=$1
  shift
  "$convert" -size 2480x3508 xc:white -units PixelsPerInch -density 300 \
    -font "$font" -pointsize 11 -fill black "$@" -colorspace Gray "$out"
}

case "$kind" in
  columns)
    page "$5" -annotate +180+300 "$(cat "$3")" -annotate +1330+300 "$(cat "$4")" ;;
  table|ruled)
    table=$3 out=$4
    set --
    row=0
    while IFS= read -r line; do
      y=$((300 + row * 80))
      column=0
      rest=$line
      while :; do
        cell=${rest%%	*}
        x=$((180 + column * 560))
        set -- "$@" -annotate "+$x+$y" "$cell"
        [ "$cell" = "$rest" ] && break
        rest=${rest#*	}
        column=$((column + 1))
      done
      row=$((row + 1))
    done < "$table"
    if [ "$kind" = ruled ]; then
      columns=$(head -n 1 "$table" | awk -F '\t' '{ print NF }')
      rules=""
      r=0
      while [ "$r" -le "$row" ]; do
        y=$((240 + r * 80))
        rules="$rules line 160,$y $((160 + columns * 560)),$y"
        r=$((r + 1))
      done
      c=0
      while [ "$c" -le "$columns" ]; do
        x=$((160 + c * 560))
        rules="$rules line $x,240 $x,$((240 + row * 80))"
        c=$((c + 1))
      done
      set -- "$@" -stroke black -strokewidth 3 -draw "$rules"
    fi
    page "$out" "$@" ;;
  *) echo "render-layout.sh: unknown kind '$kind'" >&2; exit 2 ;;
esac
