#!/usr/bin/env bash
# Times `prisel merge` against ImageMagick, libvips (a small C program on its API) and Pillow
# doing the same merge (red from the first picture, green from the second, blue from the
# third) on the same three 12 MP inputs, for PNG and for JPEG, with the same output settings
# (JPEG quality 92; PNG zlib level 3). Prints each median wall time, peak memory and the
# ratio peer/prisel. Installs the peers with apt when run; not part of CI.
#
#   bench/peers.sh [PRISEL_BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
prisel=${1:-build/release/prisel}
runs=${2:-5}
[[ -x $prisel ]] || { echo "peers: build first (make build-release); no $prisel" >&2; exit 1; }

need=()
for p in imagemagick libvips-dev python3-pil time gcc pkg-config; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || need+=("$p")
done
if ((${#need[@]})); then
  sudo=(); ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/prisel-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Three 4032 x 3024 pictures of one scene with a moving subject: smooth gradients, texture
# and noise, so that the codecs have photo-like work to do.
/usr/bin/python3 - "$work" <<'PY'
import sys, random
from PIL import Image, ImageDraw, ImageFilter
out = sys.argv[1]
W, H = 4032, 3024
random.seed(7)
base = Image.linear_gradient("L").resize((W, H))
noise = Image.effect_noise((W, H), 40)
bg = Image.merge("RGB", (base, noise, base.transpose(Image.Transpose.FLIP_TOP_BOTTOM)))
draw = ImageDraw.Draw(bg)
for _ in range(400):
    x, y, r = random.randrange(W), random.randrange(H), random.randrange(10, 120)
    draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(random.randrange(256) for _ in range(3)))
bg = bg.filter(ImageFilter.GaussianBlur(1.2))
for i, name in enumerate(("cyan", "magenta", "yellow")):
    frame = bg.copy()
    ImageDraw.Draw(frame).ellipse((800 + 900 * i, 1200, 1400 + 900 * i, 1800), fill=(230, 40, 30))
    frame.save(f"{out}/{name}.jpg", quality=95)
    frame.save(f"{out}/{name}.png", compress_level=3)
PY

cat > "$work/vipsmerge.c" <<'C'
#include <vips/vips.h>
int main(int argc, char **argv) {
    if (VIPS_INIT(argv[0]) || argc != 5) return 2;
    VipsImage *in[3], *band[3], *out;
    for (int i = 0; i < 3; i++) {
        if (!(in[i] = vips_image_new_from_file(argv[i + 1], "access", VIPS_ACCESS_SEQUENTIAL, NULL)))
            vips_error_exit(NULL);
        if (vips_extract_band(in[i], &band[i], i, NULL)) vips_error_exit(NULL);
    }
    if (vips_bandjoin(band, &out, 3, NULL)) vips_error_exit(NULL);
    const char *suffix = vips_iscasepostfix(argv[4], ".png") ? "[compression=3]" : "[Q=92]";
    char name[4096];
    g_snprintf(name, sizeof name, "%s%s", argv[4], suffix);
    if (vips_image_write_to_file(out, name, NULL)) vips_error_exit(NULL);
    return 0;
}
C
gcc -O2 -o "$work/vipsmerge" "$work/vipsmerge.c" $(pkg-config --cflags --libs vips)

cat > "$work/pilmerge.py" <<'PY'
import sys
from PIL import Image
c, m, y, out = sys.argv[1:5]
merged = Image.merge("RGB", (Image.open(c).convert("RGB").getchannel("R"),
                             Image.open(m).convert("RGB").getchannel("G"),
                             Image.open(y).convert("RGB").getchannel("B")))
if out.endswith(".png"):
    merged.save(out, compress_level=3)
else:
    merged.save(out, quality=92)
PY

# Median wall seconds and median peak RSS (MB) of a command over $runs runs after a warm-up.
measure() {
  local times=() mems=()
  "$@" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    local line
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    line=$(tail -n 1 "$work/time.txt")
    times+=("${line% *}"); mems+=("${line#* }")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  m=$(printf '%s\n' "${mems[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  echo "$t $((m / 1024))"
}

for ext in jpg png; do
  in=("$work/cyan.$ext" "$work/magenta.$ext" "$work/yellow.$ext")
  out=$work/out.$ext
  echo "== three 4032 x 3024 $ext inputs, $ext output (median of $runs runs)"
  read -r base basemem < <(measure "$prisel" merge "${in[@]}" -o "$out" --force --quality 92)
  printf '%-12s %7.3f s %6d MB   ratio 1.00\n' prisel "$base" "$basemem"
  if [[ $ext == png ]]; then imq=(-quality 30); else imq=(-quality 92); fi
  read -r t m < <(measure convert \( "${in[0]}" -channel R -separate +channel \) \
      \( "${in[1]}" -channel G -separate +channel \) \( "${in[2]}" -channel B -separate +channel \) \
      -combine "${imq[@]}" "$out")
  printf '%-12s %7.3f s %6d MB   ratio %.2f\n' imagemagick "$t" "$m" "$(awk -v a="$t" -v b="$base" 'BEGIN { print a / b }')"
  read -r t m < <(measure "$work/vipsmerge" "${in[@]}" "$out")
  printf '%-12s %7.3f s %6d MB   ratio %.2f\n' libvips "$t" "$m" "$(awk -v a="$t" -v b="$base" 'BEGIN { print a / b }')"
  read -r t m < <(measure /usr/bin/python3 "$work/pilmerge.py" "${in[@]}" "$out")
  printf '%-12s %7.3f s %6d MB   ratio %.2f\n' pillow "$t" "$m" "$(awk -v a="$t" -v b="$base" 'BEGIN { print a / b }')"
done
echo "(ratio = peer time / prisel time; above 1 means prisel is faster)"
