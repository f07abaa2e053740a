#!/usr/bin/env bash
# Renders the pictures and the program icon from the SVG sources in this folder.
# Needs rsvg-convert (librsvg2-bin), Debian's /usr/bin/python3 with PIL
# (python3-pil) and GdkPixbuf (python3-gi, gir1.2-gdkpixbuf-2.0).
# The same sources and tools give the same bytes on every run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3

for tool in rsvg-convert "$python"; do
    command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# render SOURCE SIZE NAME: SOURCE.svg drawn at SIZE x SIZE into $work/NAME.png,
# re-encoded so that the file holds RGBA pixels and nothing else.
render() {
    rsvg-convert --width "$2" --height "$2" --format png --output "$work/raw-$3.png" "$here/$1.svg"
    "$python" - "$work/raw-$3.png" "$work/$3.png" "$2" <<'EOF'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
size = int(sys.argv[3])
if image.size != (size, size):
    sys.exit(f"render.sh: {sys.argv[1]} is {image.size}, expected {size}x{size}")
image.save(sys.argv[2], format="PNG", optimize=True)
EOF
}

render lockpic 360 lockpic
render check 24 check
render cross 100 cross
render locked 100 locked
render unlocked 24 unlocked
render icon-small 16 icon-16
for size in 24 32 48 64 128 256; do
    render icon "$size" "icon-$size"
done

# The icon's images, in directory order: the palette images first (4-bit, then
# 8-bit), then the 32-bit ones, the 256-pixel one stored as PNG.
images=()
for bits in 4 8; do
    for size in 16 24 32 48 256; do
        images+=("$bits:$work/icon-$size.png")
    done
done
for size in 16 24 32; do
    images+=("32:$work/icon-$size.png")
done
images+=("32png:$work/icon-256.png")

"$python" "$here/write_ico.py" "$work/qvel.ico" "${images[@]}"
echo "Checking qvel.ico:"
"$python" "$here/check_ico.py" "$work/qvel.ico" "${images[@]}"

for name in lockpic.png check.png cross.png locked.png unlocked.png qvel.ico; do
    mv -f "$work/$name" "$here/$name"
done
# The desktop's icon theme takes each size as drawn for it, as the icon does.
mkdir -p "$here/hicolor"
for size in 16 24 32 48 64 128 256; do
    mv -f "$work/icon-$size.png" "$here/hicolor/quorvel-$size.png"
done
echo "Rendered into $here"
