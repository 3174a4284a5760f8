#!/usr/bin/env bash
# Regenerates the compiled-in assets under assets/: the UI fonts, the symbol
# fallback font, the window/tray/chat icons and the six game backgrounds.
#
# Usage: scripts/make_assets.sh [fonts|symbols|icons|backgrounds]...   (default: all)
#        ZORBEL_SCENES="orvak plix" scripts/make_assets.sh backgrounds   (only some backgrounds)
#
# Needs the Debian packages woff2, fonttools (python3-fonttools), fonts-dejavu-core,
# fonts-symbola and imagemagick, plus npm (network access to the npm registry is
# used by the "fonts" step only). Run by developers; the build only embeds the results.
# Every random choice uses a fixed seed, so reruns give the same pictures.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/assets"
# Debian's interpreter: it is the one that sees python3-fonttools.
PY=${PYTHON:-/usr/bin/python3}
CONVERT=${CONVERT:-convert}
SNIGLET_PACKAGE="@fontsource/sniglet@5.3.0"
DEJAVU_BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
SYMBOLA=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
# U+1F464 lies outside the 16-bit range that a default ImGui build decodes, so the
# bust glyph is also mapped to this private-use code point.
BUST_ALIAS=E464

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "make_assets: '$1' not found (install the Debian package $2)" >&2; exit 1; }
}
need_file() {
  [ -f "$1" ] || { echo "make_assets: $1 not found (install the Debian package $2)" >&2; exit 1; }
}

make_fonts() {
  need npm npm
  need woff2_decompress woff2
  "$PY" -c 'import fontTools' 2>/dev/null || { echo "make_assets: $PY lacks fontTools (install python3-fonttools)" >&2; exit 1; }
  (cd "$WORK" && npm install --silent --no-audit --no-fund --ignore-scripts --prefix "$WORK/npm" "$SNIGLET_PACKAGE" >/dev/null)
  local pkg="$WORK/npm/node_modules/@fontsource/sniglet"
  local weight
  for weight in 400 800; do
    cp "$pkg/files/sniglet-latin-$weight-normal.woff2" "$pkg/files/sniglet-latin-ext-$weight-normal.woff2" "$WORK/"
    woff2_decompress "$WORK/sniglet-latin-$weight-normal.woff2"
    woff2_decompress "$WORK/sniglet-latin-ext-$weight-normal.woff2"
  done
  # The latin subset already holds Latin-1, "·" and "…"; latin-ext adds the few other
  # letters Sniglet draws (Ł ł Š š Ž ž Ÿ …) so that more player names render.
  "$PY" - "$WORK" "$OUT" <<'PYEOF'
import sys
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

work, out = sys.argv[1], sys.argv[2]
targets = {"400": "sniglet.ttf", "800": "sniglet_800.ttf"}
for weight, name in targets.items():
    merged = Merger().merge([f"{work}/sniglet-latin-{weight}-normal.ttf",
                             f"{work}/sniglet-latin-ext-{weight}-normal.ttf"])
    # keep the source's timestamp so that reruns give identical files
    merged.recalcTimestamp = False
    source = TTFont(f"{work}/sniglet-latin-{weight}-normal.ttf")["head"]
    merged["head"].created, merged["head"].modified = source.created, source.modified
    merged.save(f"{out}/{name}")
    cmap = TTFont(f"{out}/{name}").getBestCmap()
    needed = [c for c in range(0x20, 0x7F)] + [c for c in range(0xA0, 0x100)] + [0xB7, 0x2026]
    missing = [hex(c) for c in needed if c not in cmap]
    if missing:
        sys.exit(f"make_assets: {name} lacks {missing}")
PYEOF
  cp "$pkg/LICENSE" "$OUT/LICENSE-Sniglet-OFL.txt"
  echo "fonts: $(wc -c <"$OUT/sniglet.ttf") + $(wc -c <"$OUT/sniglet_800.ttf") bytes"
}

make_symbols() {
  need pyftsubset fonttools
  need_file "$DEJAVU_BOLD" fonts-dejavu-core
  need_file "$SYMBOLA" fonts-symbola
  # Arrows, gear, check marks, crosses, triangles and a dot from DejaVu Sans Bold (it
  # matches Sniglet's weight); the bust from Symbola, which DejaVu lacks.
  pyftsubset "$DEJAVU_BOLD" --output-file="$WORK/dejavu.ttf" --no-hinting --layout-features='' \
    --name-IDs='*' --name-languages='*' \
    --unicodes=U+2190-2193,U+21BB,U+2264-2265,U+25B2,U+25B4,U+25B6,U+25B8,U+25BC,U+25BE,U+25C0,U+25C2,U+25CF,U+2699,U+2713-2716 \
    2>/dev/null
  pyftsubset "$SYMBOLA" --output-file="$WORK/symbola.ttf" --no-hinting --layout-features='' \
    --unicodes=U+1F464 2>/dev/null
  "$PY" - "$WORK" "$OUT/symbols.ttf" "$BUST_ALIAS" <<'PYEOF'
import sys
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

work, target, alias = sys.argv[1], sys.argv[2], int(sys.argv[3], 16)
font = Merger().merge([f"{work}/dejavu.ttf", f"{work}/symbola.ttf"])
bust = font.getBestCmap()[0x1F464]
for table in font["cmap"].tables:
    if table.isUnicode():
        table.cmap[alias] = bust
# A modified font gets its own family name; the copyright and licence records stay.
family = "Zorbel Symbols"
names = font["name"]
for rec in list(names.names):
    if rec.nameID in (16, 17, 18, 21, 22):
        names.removeNames(nameID=rec.nameID)
names.setName(family, 1, 3, 1, 0x409)
names.setName("Bold", 2, 3, 1, 0x409)
names.setName(family + " Bold", 4, 3, 1, 0x409)
names.setName("ZorbelSymbols-Bold", 6, 3, 1, 0x409)
names.setName(family + " Bold", 3, 3, 1, 0x409)
for rec in list(names.names):
    if rec.nameID in (1, 2, 3, 4, 6) and rec.platformID != 3:
        names.removeNames(nameID=rec.nameID, platformID=rec.platformID)
font.recalcTimestamp = False
source = TTFont(f"{work}/dejavu.ttf")["head"]
font["head"].created, font["head"].modified = source.created, source.modified
font.save(target)
check = TTFont(target)
if "glyf" not in check:
    sys.exit("make_assets: symbols.ttf must hold outline (glyf) glyphs")
cmap = check.getBestCmap()
missing = [hex(c) for c in (0x2192, 0x2699, 0x2714, 0x1F464, alias) if c not in cmap]
if missing:
    sys.exit(f"make_assets: symbols.ttf lacks {missing}")
PYEOF
  {
    echo "assets/symbols.ttf (family \"Zorbel Symbols\") is a subset of two fonts from Debian:"
    echo
    echo "1. DejaVu Sans Bold (Debian package fonts-dejavu-core): arrows, gear, check marks,"
    echo "   crosses, triangles, dot."
    echo "2. Symbola 9.17 by George Douros (Debian package fonts-symbola 2.60): the bust U+1F464,"
    echo "   also mapped to U+$BUST_ALIAS."
    echo
    echo "=============================================================================="
    echo "DejaVu fonts licence (from fonts-dejavu-core's copyright file)"
    echo "=============================================================================="
    sed -n '/^Files: \*$/,/^Files: debian/p' /usr/share/doc/fonts-dejavu-core/copyright | sed '$d'
    echo
    echo "=============================================================================="
    echo "Symbola licence (from fonts-symbola's copyright file)"
    echo "=============================================================================="
    echo "Copyright (C) 2007-2015 George Douros"
    echo
    echo "Fonts are free for any use; they may be opened, edited,"
    echo "modified, regenerated, packaged and redistributed."
  } >"$OUT/LICENSE-symbols.txt"
  echo "symbols: $(wc -c <"$OUT/symbols.ttf") bytes"
}

make_icons() {
  need "$CONVERT" imagemagick
  local s=4 # drawn at 4x, then scaled down for smooth edges
  # The mark: a dark, slightly slanted "Z" on a warm yellow rounded badge.
  z_mark() { # $1 = size in output pixels
    local n=$(($1 * s))
    "$PY" - "$n" <<'PYEOF'
import sys
n = int(sys.argv[1])
u = n / 1024.0
def p(x, y):
    # a small forward slant gives the letter some motion
    return f"{(x + (512 - y) * 0.12) * u:.1f},{y * u:.1f}"
pts = [(300, 282), (724, 282), (724, 380), (452, 646), (724, 646), (724, 742),
       (300, 742), (300, 644), (572, 380), (300, 380)]
z = " ".join(p(x, y) for x, y in pts)
print(f"stroke-linejoin round stroke-width {34 * u:.1f} "
      f"fill '#1b1a20' stroke '#1b1a20' polygon {z}")
PYEOF
  }
  badge() { # $1 = size, $2 = margin at 4x, $3 = corner radius at 4x, $4 = output
    local n=$(($1 * s)) m=$2 r=$3
    "$CONVERT" -size ${n}x${n} gradient:'#FFE29A'-'#F4B740' \
      \( -size ${n}x${n} xc:none -fill white -draw "roundrectangle $m,$m $((n - m - 1)),$((n - m - 1)) $r,$r" \) \
      -compose copy_opacity -composite \
      -compose over \
      \( -size ${n}x${n} xc:none -fill none -stroke '#FFF3CF' -strokewidth $((n / 64)) \
         -draw "roundrectangle $((m + n / 40)),$((m + n / 40)) $((n - m - 1 - n / 40)),$((n - m - 1 - n / 40)) $((r - n / 40)),$((r - n / 40))" \
         -channel A -evaluate multiply 0.55 +channel \) -composite \
      -draw "$(z_mark "$1")" \
      -filter Lanczos -resize "$1x$1" -strip -define png:exclude-chunks=date,time PNG32:"$4"
  }
  badge 256 40 190 "$OUT/icon_256.png"
  badge 64 6 56 "$OUT/tray_64.png"

  # Chat: a yellow speech bubble with three dark dots.
  local n=$((64 * s))
  "$CONVERT" -size ${n}x${n} gradient:'#FFE29A'-'#F4B740' \
    \( -size ${n}x${n} xc:none -fill white \
       -draw "roundrectangle 12,24 244,196 60,60" \
       -draw "polygon 60,180 112,180 44,240" \) \
    -compose copy_opacity -composite -compose over \
    -fill '#1b1a20' -draw "circle 76,110 76,130 circle 128,110 128,130 circle 180,110 180,130" \
    -filter Lanczos -resize 64x64 -strip -define png:exclude-chunks=date,time PNG32:"$OUT/chat_64.png"
  echo "icons: $(wc -c <"$OUT/icon_256.png") / $(wc -c <"$OUT/tray_64.png") / $(wc -c <"$OUT/chat_64.png") bytes"
}

make_backgrounds() {
  need "$CONVERT" imagemagick
  # shellcheck disable=SC2086 # the scene list is meant to split into words
  "$PY" - "$OUT" "$CONVERT" ${ZORBEL_SCENES:-} <<'PYEOF'
"""Draws the six game backgrounds as layered vector silhouettes through ImageMagick."""
import math
import os
import random
import subprocess
import sys

out, convert = sys.argv[1], sys.argv[2]
only = set(sys.argv[3:])


def pts(points):
    return " ".join(f"{x:.1f},{y:.1f}" for x, y in points)


def ridge(rng, w, h, base, amp, rough=0.55, steps=7, left=-20):
    """A ridge line by midpoint displacement, closed down to the bottom edge."""
    n = 2 ** steps
    ys = [0.0] * (n + 1)
    ys[0], ys[n] = rng.uniform(-1, 1) * amp, rng.uniform(-1, 1) * amp
    step, scale = n, amp
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            ys[i] = (ys[i - half] + ys[i + half]) / 2 + rng.uniform(-1, 1) * scale
        step, scale = half, scale * rough
    span = w - 2 * left
    line = [(left + span * i / n, base + ys[i]) for i in range(n + 1)]
    return line, line + [(w - left, h + 10), (left, h + 10)]


def y_at(line, x):
    for (x0, y0), (x1, y1) in zip(line, line[1:]):
        if x0 <= x <= x1:
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return line[-1][1]


def pine(x, y, h, rng):
    w = h * 0.36
    tiers = 4
    left, right = [], []
    for i in range(tiers):
        top = y - h + h * 0.85 * i / tiers
        bot = y - h + h * 0.85 * (i + 1) / tiers + h * 0.06
        ww = w * (0.35 + 0.65 * (i + 1) / tiers) * rng.uniform(0.9, 1.1)
        left += [(x - ww * 0.45, top + (bot - top) * 0.35), (x - ww, bot)]
        right = [(x + ww, bot), (x + ww * 0.45, top + (bot - top) * 0.35)] + right
    trunk = [(x - w * 0.1, y - h * 0.09), (x - w * 0.1, y + 4), (x + w * 0.1, y + 4), (x + w * 0.1, y - h * 0.09)]
    return f"polygon {pts([(x, y - h)] + left + trunk + right)}\n"


def person(x, y, h, lean=0.0, arm_up=False):
    """Standing figure whose feet are at (x, y)."""
    u = h / 10.0
    s = f"circle {x + lean * u:.1f},{y - 9 * u:.1f} {x + lean * u + 0.9 * u:.1f},{y - 9 * u:.1f}\n"
    body = [(x - 1.3 * u + lean * u, y - 7.8 * u), (x + 1.3 * u + lean * u, y - 7.8 * u), (x + 1.5 * u, y - 3.6 * u),
            (x + 1.4 * u, y), (x + 0.45 * u, y), (x, y - 3.2 * u), (x - 0.45 * u, y), (x - 1.4 * u, y), (x - 1.5 * u, y - 3.6 * u)]
    s += f"polygon {pts(body)}\n"
    if arm_up:
        s += (f"push graphic-context stroke-linecap round stroke-width {0.8 * u:.1f} "
              f"line {x + 1.0 * u + lean * u:.1f},{y - 7.4 * u:.1f} {x + 2.6 * u:.1f},{y - 11 * u:.1f} pop graphic-context\n")
    return s


class Scene:
    def __init__(self, name, w, h, seed):
        self.name, self.w, self.h = name, w, h
        self.rng = random.Random(seed)
        self.args = []

    def mvg(self, text):
        # passed inline: Debian's ImageMagick policy refuses "@file" arguments
        return f"viewbox 0 0 {self.w} {self.h}\n" + text

    def sky(self, stops):
        """stops: list of (y, colour) from the top edge to the bottom edge."""
        self.args += ["-size", f"{self.w}x{self.h}", "xc:black"]
        for (y0, c0), (y1, c1) in zip(stops, stops[1:]):
            self.args += ["(", "-size", f"{self.w}x{max(1, y1 - y0)}", f"gradient:{c0}-{c1}", ")",
                          "-geometry", f"+0+{y0}", "-composite"]

    def layer(self, text, blur=0.0, compose="over", opacity=1.0):
        a = ["(", "-size", f"{self.w}x{self.h}", "xc:none", "-draw", self.mvg(text)]
        if blur:
            a += ["-blur", f"0x{blur}"]
        if opacity < 1.0:
            a += ["-channel", "A", "-evaluate", "multiply", str(opacity), "+channel"]
        a += [")", "-compose", compose, "-composite", "-compose", "over"]
        self.args += a

    def glow(self, x, y, r, colour, blur, opacity=1.0, compose="screen"):
        self.layer(f"fill '{colour}' circle {x},{y} {x + r},{y}\n", blur=blur, compose=compose, opacity=opacity)

    def save(self, quality=84):
        target = os.path.join(out, f"bg_{self.name}.jpg")
        cmd = [convert] + self.args + ["-flatten", "-strip", "-interlace", "none", "-sampling-factor", "4:2:0",
                                       "-quality", str(quality), target]
        subprocess.run(cmd, check=True)
        print(f"bg_{self.name}.jpg: {os.path.getsize(target)} bytes")


def orvak():
    s = Scene("orvak", 1280, 720, 1101)
    r = s.rng
    s.sky([(0, "#6b3a17"), (230, "#d98a2e"), (400, "#f7c35c"), (520, "#ffe3a1"), (720, "#ffe3a1")])
    s.glow(900, 330, 260, "#ffd166", 90, opacity=0.75)
    s.glow(900, 330, 62, "#fff6dc", 6)
    # birds over the sun
    birds = ""
    for _ in range(7):
        x, y, k = r.uniform(760, 1120), r.uniform(150, 280), r.uniform(5, 9)
        birds += f"polyline {x - k:.1f},{y - k * 0.5:.1f} {x:.1f},{y:.1f} {x + k:.1f},{y - k * 0.6:.1f}\n"
    s.layer("fill none stroke '#4a2a12' stroke-width 2 stroke-linejoin round\n" + birds)
    layers = [(380, 110, "#d9954a", 1.6), (455, 80, "#a8652f", 1.0), (525, 55, "#5e3719", 0.6)]
    for base, amp, colour, blur in layers:
        _, poly = ridge(r, s.w, s.h, base, amp)
        s.layer(f"fill '{colour}' polygon {pts(poly)}\n", blur=blur)
    # the near hill with pines, and a rocky outcrop that holds the camp
    line, poly = ridge(r, s.w, s.h, 615, 35, rough=0.5)
    near = f"fill '#24150b' polygon {pts(poly)}\n"
    rock = [(640, 720), (700, 600), (770, 560), (820, 520), (860, 478), (890, 462), (960, 458),
            (1010, 464), (1040, 480), (1060, 520), (1100, 548), (1160, 600), (1240, 720)]
    near += f"polygon {pts(rock)}\n"
    for x in [r.uniform(0, 1280) for _ in range(24)]:
        if 690 < x < 1120:
            continue
        near += pine(x, y_at(line, x) + 6, r.uniform(70, 170), r)
    for x, h in ((760, 120), (790, 95), (1085, 110), (1120, 140)):
        near += pine(x, y_at(rock, x) + 8, h, r)
    camp_x, camp_y = 948, 460
    near += person(camp_x - 36, camp_y + 1, 44, lean=0.3)
    near += person(camp_x + 32, camp_y + 1, 48, lean=-0.2, arm_up=True)
    s.glow(camp_x, camp_y - 8, 26, "#ffb347", 20, opacity=0.9)
    s.layer(near, blur=0.4)
    s.glow(camp_x, camp_y - 4, 7, "#fff0b0", 4)
    # embers drifting up from the fire
    embers = ""
    for _ in range(40):
        x = camp_x + r.gauss(0, 60)
        y = camp_y - abs(r.gauss(0, 140)) - 10
        embers += f"fill '#ffd166' circle {x:.1f},{y:.1f} {x + r.uniform(0.8, 2.0):.1f},{y:.1f}\n"
    s.layer(embers, blur=0.6)
    s.save()



def drenn():
    s = Scene("drenn", 1280, 720, 2202)
    r = s.rng
    s.sky([(0, "#220b07"), (200, "#6e2210"), (380, "#d0581c"), (470, "#ff9a3c"), (720, "#ff9a3c")])
    s.glow(860, 360, 300, "#ff7a2a", 100, opacity=0.6)
    s.glow(860, 380, 130, "#ffb060", 8, opacity=0.95)
    # faint hex grid in the sky: the tactics board
    hexes = "fill none stroke '#ffd0a0' stroke-width 1.2\n"
    size = 38
    for row in range(8):
        for col in range(24):
            cx = -20 + col * size * 1.5
            cy = 40 + row * size * math.sqrt(3) + (col % 2) * size * math.sqrt(3) / 2
            hexes += "polygon " + pts([(cx + size * math.cos(math.pi / 3 * k), cy + size * math.sin(math.pi / 3 * k)) for k in range(6)]) + "\n"
    s.layer(hexes, opacity=0.06)
    _, poly = ridge(r, s.w, s.h, 440, 60, rough=0.6)
    s.layer(f"fill '#9c3c16' polygon {pts(poly)}\n", blur=1.4)
    # jagged pinnacles
    spires = "fill '#6a2410'\n"
    for x in [r.uniform(0, 1280) for _ in range(14)]:
        h, w = r.uniform(80, 200), r.uniform(18, 40)
        spires += f"polygon {pts([(x - w, 520), (x - w * 0.3, 520 - h * 0.6), (x, 520 - h), (x + w * 0.4, 520 - h * 0.5), (x + w, 520)])}\n"
    _, poly = ridge(r, s.w, s.h, 500, 25, rough=0.5)
    spires += f"polygon {pts(poly)}\n"
    s.layer(spires, blur=0.8)
    # cliff with a ruined keep on the right
    f = "fill '#1c0905'\n"
    cliff = [(560, 720), (640, 600), (700, 560), (760, 530), (800, 470), (1180, 470), (1220, 540), (1290, 600), (1290, 720)]
    f += f"polygon {pts(cliff)}\n"
    def tower(x0, x1, top, merlons=True, broken=False):
        t = ""
        if broken:
            t += f"polygon {pts([(x0, 472), (x0, top + 30), (x0 + (x1 - x0) * 0.3, top), (x0 + (x1 - x0) * 0.55, top + 45), (x1, top + 20), (x1, 472)])}\n"
        else:
            t += f"rectangle {x0},{top} {x1},{472}\n"
        if merlons:
            n = max(2, int((x1 - x0) / 14))
            w = (x1 - x0) / (2 * n - 1)
            for k in range(n):
                t += f"rectangle {x0 + 2 * k * w:.1f},{top - 12} {x0 + (2 * k + 1) * w:.1f},{top}\n"
        return t
    f += tower(820, 1160, 400)
    f += tower(840, 900, 270)
    f += tower(1080, 1140, 300, broken=True)
    f += tower(940, 1030, 200, merlons=False)
    f += f"polygon {pts([(930, 202), (985, 110), (1040, 202)])}\n"
    f += "stroke '#1c0905' stroke-width 3 line 985,110 985,70\n"
    f += "stroke none polygon 986,70 1020,78 986,88\n"
    s.layer(f, blur=0.4)
    # lit windows and drifting embers
    lit = "fill '#ffb45a'\n"
    for x, y in ((860, 300), (975, 240), (995, 240), (1100, 340), (900, 420), (1000, 420), (1060, 420)):
        lit += f"roundrectangle {x},{y} {x + 8},{y + 18} 4,4\n"
    s.layer(lit)
    embers = ""
    for _ in range(70):
        x, y = r.uniform(500, 1280), r.uniform(60, 520)
        embers += f"fill '#ffc070' circle {x:.1f},{y:.1f} {x + r.uniform(0.8, 2.2):.1f},{y:.1f}\n"
    s.layer(embers, blur=0.7)
    # the board in front: a perspective grid
    grid = "fill none stroke '#ff9a3c' stroke-width 1.4\n"
    vx, vy = 900, 470
    for k in range(-30, 31):
        grid += f"line {vx + k * 12},{vy + 40} {vx + k * 160},{720}\n"
    y = 520.0
    while y < 720:
        grid += f"line 0,{y:.1f} 1280,{y:.1f}\n"
        y += (y - 470) * 0.35
    s.layer(f"fill '#1a0a05' rectangle 0,505 1280,720\n", blur=2)
    s.layer(grid, opacity=0.18)
    s.save()


def sulvo():
    s = Scene("sulvo", 1280, 900, 3303)
    r = s.rng
    s.sky([(0, "#8e9bb0"), (300, "#c3cad6"), (560, "#e6e9ef"), (900, "#f2f4f7")])
    s.glow(930, 210, 220, "#ffffff", 90, opacity=0.7)
    # distant cloud banks
    for base, colour, count, blur, op in ((520, "#f6f7fa", 40, 16, 0.85), (640, "#ffffff", 50, 10, 0.95)):
        c = f"fill '{colour}'\n"
        for _ in range(count):
            x, rr = r.uniform(-60, 1340), r.uniform(40, 110)
            y = base + r.uniform(-30, 40)
            c += f"ellipse {x:.1f},{y:.1f} {rr * 1.6:.1f},{rr:.1f} 0,360\n"
        c += f"rectangle 0,{base + 40} 1280,900\n"
        s.layer(c, blur=blur, opacity=op)
        shade = f"fill '#9aa5b8'\n"
        for _ in range(count // 2):
            x, rr = r.uniform(-60, 1340), r.uniform(30, 80)
            shade += f"ellipse {x:.1f},{base + 60 + r.uniform(0, 40):.1f} {rr * 2:.1f},{rr * 0.5:.1f} 0,360\n"
        s.layer(shade, blur=blur * 1.5, opacity=0.25)
    # floating islands
    isl, rim = "fill '#56606f'\n", "fill '#8d9aac'\n"
    for cx, cy, w in ((1080, 440, 150), (700, 290, 64), (1215, 245, 46)):
        top = [(cx - w + w * 2 * k / 12, cy - 10 * math.sin(math.pi * k / 12) + r.uniform(-2, 2)) for k in range(13)]
        under = []
        for k in range(1, 12):
            t = 1 - k / 12
            depth = math.sin(math.pi * t) ** 1.5 * w * 0.95
            under.append((cx - w + w * 2 * t, cy + depth * r.uniform(0.55, 1.0) + 4))
        isl += f"polygon {pts(top + under)}\n"
        rim += f"polygon {pts(top + [(x, y + w * 0.08) for x, y in reversed(top)])}\n"
        for _ in range(3):
            tx = cx + r.uniform(-0.7, 0.7) * w
            isl += pine(tx, cy - 8 * math.cos((tx - cx) / w), w * r.uniform(0.25, 0.4), r)
    s.layer(isl + rim, blur=0.9, opacity=0.92)
    # racing gates
    gates = "fill none stroke-width 7\n"
    for cx, cy, rx, ry, col in ((980, 330, 70, 95, "#ffffff"), (820, 380, 40, 55, "#e8eef8"), (700, 410, 22, 30, "#dde4ef")):
        gates += f"stroke '{col}' ellipse {cx},{cy} {rx},{ry} 0,360\n"
    s.layer(gates, blur=0.8, opacity=0.9)
    glow = "fill none stroke '#7fd0ff' stroke-width 16\nellipse 980,330 70,95 0,360\n"
    s.layer(glow, blur=10, opacity=0.5, compose="screen")
    # racers and their trails
    trails = "fill none stroke-linecap round\n"
    craft = "fill '#2b3340'\n"
    for x, y, k, ang in ((1010, 300, 1.0, -0.12), (880, 380, 0.7, -0.08), (1150, 190, 0.55, -0.16)):
        ca, sa = math.cos(ang), math.sin(ang)
        def tr(px, py):
            return (x + (px * ca - py * sa) * k, y + (px * sa + py * ca) * k)
        body = [(60, 0), (20, -9), (-30, -12), (-48, -26), (-56, -24), (-50, -6), (-58, 0), (-50, 8), (-20, 12)]
        wing = [(10, 4), (-30, 34), (-44, 34), (-22, 6)]
        craft += f"polygon {pts([tr(*p) for p in body])}\npolygon {pts([tr(*p) for p in wing])}\n"
        tx, ty = tr(-58, 0)
        trails += f"stroke '#ffffff' stroke-width {4 * k:.1f} line {tx:.1f},{ty:.1f} {tx - 620 * ca * k:.1f},{ty - 620 * sa * k:.1f}\n"
    s.layer(trails, blur=2.5, opacity=0.8)
    s.layer(craft, blur=0.3)
    # speed streaks
    streaks = "stroke '#ffffff' stroke-linecap round\n"
    for _ in range(26):
        x, y, l = r.uniform(300, 1280), r.uniform(80, 560), r.uniform(80, 260)
        streaks += f"stroke-width {r.uniform(1, 2.5):.1f} line {x:.1f},{y:.1f} {x + l:.1f},{y - l * 0.1:.1f}\n"
    s.layer(streaks, blur=1.2, opacity=0.45)
    s.save(quality=86)


def kettram():
    s = Scene("kettram", 1280, 720, 4404)
    r = s.rng
    s.sky([(0, "#1c0306"), (220, "#5a0a10"), (420, "#b0141c"), (520, "#ff5a4a"), (720, "#ff5a4a")])
    # spotlight beams from the arena
    beams = ""
    for x0, ang, w in ((760, -0.45, 40), (860, -0.15, 46), (990, 0.1, 44), (1100, 0.4, 40), (930, -0.05, 30)):
        top_x = x0 + math.tan(ang) * 600
        beams += f"fill '#ffd0b0' polygon {x0 - 8},{430} {x0 + 8},{430} {top_x + w:.1f},-40 {top_x - w:.1f},-40\n"
    s.layer(beams, blur=14, opacity=0.28, compose="screen")
    s.glow(930, 440, 320, "#ff6a4a", 90, opacity=0.7)
    # the arena: a wide drum with arches
    a = "fill '#22070a'\n"
    a += "polygon " + pts([(600 + t * 660, 360 - math.sin(t * math.pi) * 40) for t in [i / 40 for i in range(41)]] + [(1260, 560), (600, 560)]) + "\n"
    s.layer(a, blur=0.4)
    arches = "fill '#ff9a70'\n"
    for row, (y, h) in enumerate(((392, 34), (448, 40))):
        for k in range(14):
            t = (k + 0.5) / 14
            x = 600 + t * 660
            yy = y - math.sin(t * math.pi) * 40 * (1 - row * 0.2)
            arches += f"roundrectangle {x - 12:.1f},{yy:.1f} {x + 12:.1f},{yy + h:.1f} 12,12\n"
    s.layer(arches, opacity=0.85)
    s.layer("fill '#22070a'\n" + "".join(f"rectangle {600 + k * 47.1 - 3:.1f},300 {600 + k * 47.1 + 3:.1f},330\npolygon {600 + k * 47.1 + 3:.1f},300 {600 + k * 47.1 + 30:.1f},308 {600 + k * 47.1 + 3:.1f},316\n" for k in range(1, 14, 3)))
    # the crowd, fists raised
    crowd = "fill '#0e0204'\n"
    for rowy, size, dens in ((560, 14, 90), (610, 18, 70), (670, 24, 55)):
        for k in range(dens):
            x = k * 1300 / dens + r.uniform(-6, 6) - 10
            y = rowy + r.uniform(-6, 6)
            crowd += f"circle {x:.1f},{y:.1f} {x + size * 0.5:.1f},{y:.1f}\n"
            crowd += f"roundrectangle {x - size * 0.9:.1f},{y + size * 0.4:.1f} {x + size * 0.9:.1f},{y + size * 3:.1f} {size * 0.5:.1f},{size * 0.5:.1f}\n"
            if r.random() < 0.22:
                side = r.choice((-1, 1))
                crowd += (f"push graphic-context stroke '#0e0204' stroke-width {size * 0.32:.1f} stroke-linecap round "
                          f"line {x + side * size * 0.6:.1f},{y + size * 0.7:.1f} {x + side * size * 0.9:.1f},{y - size * 1.6:.1f} pop graphic-context\n"
                          f"circle {x + side * size * 0.9:.1f},{y - size * 1.7:.1f} {x + side * size * 0.9 + size * 0.26:.1f},{y - size * 1.7:.1f}\n")
    s.layer(crowd)
    sparks = ""
    for _ in range(70):
        x, y = r.uniform(550, 1280), r.uniform(40, 500)
        sparks += f"fill '#ffd2a0' circle {x:.1f},{y:.1f} {x + r.uniform(0.8, 2.2):.1f},{y:.1f}\n"
    s.layer(sparks, blur=0.5, opacity=0.8)
    s.save()


def plix():
    s = Scene("plix", 1280, 720, 5505)
    r = s.rng
    s.sky([(0, "#06243a"), (300, "#0b5a7a"), (520, "#19a9cf"), (720, "#3cd2ff")])
    s.glow(960, 250, 240, "#3cd2ff", 80, opacity=0.45)
    # background grid of soft squares
    bg = "fill '#ffffff'\n"
    for _ in range(26):
        x, y, k = r.uniform(480, 1280), r.uniform(20, 520), r.uniform(10, 34)
        bg += f"roundrectangle {x:.1f},{y:.1f} {x + k:.1f},{y + k:.1f} {k * 0.25:.1f},{k * 0.25:.1f}\n"
    s.layer(bg, opacity=0.07)
    def platform(x, y, w, h=34):
        return (f"fill '#0a3348' roundrectangle {x},{y} {x + w},{y + h} 10,10\n"
                f"fill '#3cd2ff' roundrectangle {x},{y} {x + w},{y + 10} 5,5\n")
    p = platform(620, 470, 200) + platform(860, 380, 150) + platform(1060, 290, 170) + platform(760, 250, 90) + platform(470, 560, 180)
    # a stack of puzzle blocks and a key
    for bx, by, col in ((1100, 222, "#ffd166"), (1168, 222, "#ff6b5e"), (1134, 156, "#7cf29a")):
        p += f"fill '{col}' roundrectangle {bx},{by} {bx + 64},{by + 66} 12,12\n"
        p += f"fill '#ffffff55' roundrectangle {bx + 8},{by + 8} {bx + 56},{by + 18} 5,5\n"
    p += "fill none stroke '#ffd166' stroke-width 6 circle 795,205 795,223\nstroke-linecap round line 813,205 842,205 line 834,205 834,216\n"
    s.layer(p)
    # the portal
    s.layer("fill none stroke '#b5f1ff' stroke-width 10 ellipse 1150,80 42,52 0,360\n", blur=9, opacity=0.9, compose="screen")
    s.layer("fill none stroke '#e8fbff' stroke-width 5 ellipse 1150,80 42,52 0,360\n")
    # the hero mid-jump, and the dotted arc behind it
    arc = "fill '#e8fbff'\n"
    for k in range(16):
        t = k / 15
        x = 700 + t * 240
        y = 462 - math.sin(t * math.pi * 0.85) * 220
        arc += f"circle {x:.1f},{y:.1f} {x + 3.2:.1f},{y:.1f}\n"
    s.layer(arc, opacity=0.6)
    hero = ("fill '#ffffff' circle 960,250 960,222\n"
            "fill '#06243a' circle 970,244 970,236 circle 984,244 984,237\n"
            "fill '#3cd2ff' roundrectangle 942,272 978,282 5,5\n")
    s.layer(hero)
    stars = "fill '#e8fbff'\n"
    for _ in range(40):
        x, y = r.uniform(400, 1280), r.uniform(10, 420)
        stars += f"circle {x:.1f},{y:.1f} {x + r.uniform(0.8, 2):.1f},{y:.1f}\n"
    s.layer(stars, opacity=0.7)
    s.save()


def movarr():
    s = Scene("movarr", 1280, 720, 6606)
    r = s.rng
    s.sky([(0, "#2e1a0e"), (220, "#7a4322"), (400, "#c7793b"), (500, "#eeb070"), (720, "#eeb070")])
    s.glow(820, 330, 280, "#ffb766", 100, opacity=0.55)
    s.glow(820, 340, 80, "#ffe2b0", 10, opacity=0.9)
    # a trading city on a mesa
    city = "fill '#9a5a30'\n"
    city += f"polygon {pts([(560, 520), (600, 440), (1240, 440), (1290, 520)])}\n"
    x = 610
    while x < 1220:
        w, h = r.uniform(30, 70), r.uniform(20, 70)
        city += f"rectangle {x:.1f},{440 - h:.1f} {x + w:.1f},441\n"
        if r.random() < 0.45:
            city += f"ellipse {x + w / 2:.1f},{440 - h:.1f} {w / 2:.1f},{w * 0.45:.1f} 180,360\n"
        if r.random() < 0.25:
            city += f"rectangle {x + w * 0.4:.1f},{440 - h - 60:.1f} {x + w * 0.6:.1f},{440 - h:.1f}\n"
            city += f"polygon {x + w * 0.35:.1f},{440 - h - 60:.1f} {x + w * 0.5:.1f},{440 - h - 80:.1f} {x + w * 0.65:.1f},{440 - h - 60:.1f}\n"
        x += w + r.uniform(-6, 12)
    s.layer(city, blur=1.4, opacity=0.9)
    # an airship of traders
    ship = ("fill '#4a2814' ellipse 1040,170 95,30 0,360\n"
            "polygon 1130,170 1165,140 1168,200\n"
            "rectangle 1005,198 1075,222\n"
            "stroke '#4a2814' stroke-width 2 line 1010,190 1010,200 line 1070,190 1070,200\n")
    s.layer(ship, blur=0.6)
    # dunes
    for base, amp, colour, blur in ((500, 30, "#b66c34", 1.2), (560, 40, "#84481f", 0.8), (640, 35, "#4a2812", 0.5)):
        line = []
        ph, ph2 = r.uniform(0, 6.3), r.uniform(0, 6.3)
        for k in range(65):
            x = -20 + k * 1320 / 64
            line.append((x, base + amp * math.sin(x / 210 + ph) + amp * 0.5 * math.sin(x / 87 + ph2)))
        poly = line + [(1300, 730), (-20, 730)]
        s.layer(f"fill '{colour}' polygon {pts(poly)}\n", blur=blur)
        last = line
    # a caravan along the middle dune's crest
    cv = "fill '#3c200e' stroke '#3c200e' stroke-linecap round\n"
    for k in range(5):
        x = 700 + k * 82
        y = 560 + 5 * math.sin(k * 1.3)
        cv += (f"stroke-width 0 ellipse {x},{y - 44} 27,12 0,360\n"
               f"ellipse {x - 3},{y - 52} 15,14 180,360\n"
               f"stroke-width 7 line {x + 22},{y - 46} {x + 34},{y - 66}\n"
               f"stroke-width 0 ellipse {x + 40},{y - 68} 10,5 0,360\n"
               f"stroke-width 3.5 line {x - 18},{y - 38} {x - 22},{y} line {x - 10},{y - 36} {x - 7},{y}"
               f" line {x + 12},{y - 36} {x + 9},{y} line {x + 19},{y - 38} {x + 23},{y}\n"
               f"stroke-width 2 line {x - 26},{y - 46} {x - 31},{y - 30}\n")
        if k % 2 == 0:
            cv += f"stroke-width 0 " + person(x - 3, y - 58, 26).replace("\n", "\nstroke-width 0 ")
        else:
            cv += f"stroke-width 0 roundrectangle {x - 16},{y - 74} {x + 10},{y - 60} 4,4\n"
    cv += "stroke-width 2 line 1040,487 1040,452\nstroke-width 0 polygon 1040,452 1064,458 1040,466\n"
    s.layer(cv, blur=0.5)
    s.save()

SCENES = {"orvak": orvak, "drenn": drenn, "sulvo": sulvo, "kettram": kettram, "plix": plix, "movarr": movarr}
for name, make in SCENES.items():
    if not only or name in only:
        make()
PYEOF
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(fonts symbols icons backgrounds)
for step in "${steps[@]}"; do
  case "$step" in
    fonts) make_fonts ;;
    symbols) make_symbols ;;
    icons) make_icons ;;
    backgrounds) make_backgrounds ;;
    *) echo "make_assets: unknown step '$step'" >&2; exit 2 ;;
  esac
done
