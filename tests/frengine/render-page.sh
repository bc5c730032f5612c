#!/bin/sh
# Renders a text file (no "%" or backslash in it: ImageMagick reads those as
# escapes) as an A4 page image, the way the engine tests and
# benchmarks need it.
#
#   render-page.sh clean|camera FONT TEXT OUT
#
# clean:  300 dpi, black on white (OUT's extension picks PNG or JPEG).
# camera: the clean page as a document camera sees it: 150 dpi, rotated
#         by $ROTATE degrees (1.7 unless set), blurred, lit unevenly, with
#         ImageMagick's $NOISE noise (Gaussian unless set) at strength
#         $ATTENUATE (0.35 unless set) drawn from seed $SEED (1 unless set), so
#         the same page comes out every time, JPEG quality 70.
set -eu
kind=$1 font=$2 text=$3 out=$4
convert=${CONVERT:-convert}

clean() {
  "$convert" -size 2480x3508 xc:white -units PixelsPerInch -density 300 \
    -font "$font" -pointsize 11 -fill black -annotate +180+300 "$(cat "$text")" \
    -colorspace Gray "$@"
}

case "$kind" in
  clean)
    clean -quality 92 "$out" ;;
  camera)
    clean png:- | "$convert" png:- -resize 50% -units PixelsPerInch -density 150 \
      -background white -rotate "${ROTATE:-1.7}" -gravity center -extent 1240x1754 \
      -blur 0x0.9 \
      \( +clone -sparse-color Barycentric '0,0 gray(100%) %w,%h gray(62%)' \) \
      -compose Multiply -composite \
      -seed "${SEED:-1}" -attenuate "${ATTENUATE:-0.35}" +noise "${NOISE:-Gaussian}" -colorspace Gray \
      -quality 70 "$out" ;;
  *) echo "render-page.sh: unknown kind '$kind'" >&2; exit 2 ;;
esac
