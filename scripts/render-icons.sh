#!/bin/sh
# Renders the program icon from its SVG source, resources/icons/tarnwell.svg, into
#   tarnwell-N.png  for each of the program's icon sizes (the program's resource and
#                   the icon theme; the sizes are the build's, cmake/TarnwellFacts.cmake)
#   tarnwell.ico    every size in one file, for the Windows executable
#   tarnwell.icns   for the macOS application bundle
# The rendered files are committed, so a build never needs the renderers; run this
# after changing the SVG (scripts/install-deps.sh icons brings the tools).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
icons=$root/resources/icons
svg=$icons/tarnwell.svg
eval "$(cmake -P "$root/cmake/TarnwellFacts.cmake")"
sizes=$TARNWELL_ICON_SIZES

for size in $sizes; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$icons/tarnwell-$size.png" "$svg"
done

# The 256 picture goes in as PNG (Windows Vista and later read it that way), the
# smaller ones as bitmaps, which every version reads.
set --
for size in $sizes; do
    if [ "$size" -eq 256 ]; then
        set -- "$@" --raw="$icons/tarnwell-$size.png"
    else
        set -- "$@" "$icons/tarnwell-$size.png"
    fi
done
icotool --create --output="$icons/tarnwell.ico" "$@"

# png2icns takes the sizes it has slots for: 256, 128, 48, 32 and 16.
set --
for size in $sizes; do
    case $size in
    256 | 128 | 48 | 32 | 16) set -- "$@" "$icons/tarnwell-$size.png" ;;
    esac
done
png2icns "$icons/tarnwell.icns" "$@" >/dev/null

echo "render-icons: wrote $(cd "$icons" && echo tarnwell-*.png tarnwell.ico tarnwell.icns)"
