"""Demo site content for zorbel-studio (run through make_demo_content.sh).

Everything is generated from fixed seeds and fixed time stamps, so two runs give the same bytes
(JPEG pictures come from ImageMagick and are as stable as it is).
"""
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

SITE = "{{SITE}}"
ZIP_TIME = (2024, 5, 1, 12, 0, 0)
LAUNCHER_VERSION = "3.7.1"
CHAT_VERSION = "1.4.0"

# id, name, executable, newest version, label of that version, accent colour, page path, genre
GAMES = [
    ("orvak", "Zorbel Orvak", "ZorbelOrvak.exe", "3.2.1", "Version 2.2.1", (255, 209, 102), "/"),
    ("drenn", "Zorbel Drenn", "ZorbelDrenn.exe", "0.9.4", "Open Beta 0.9.4", (224, 138, 60), "/drenn/"),
    ("sulvo", "Zorbel Sulvo", "ZorbelSulvo.exe", "3.0.0", "Open beta 3.0.0", (216, 220, 228), "/sulvo/"),
    ("kettram", "Zorbel Kettram", "ZorbelKettram.exe", "0.4.2", "Early test 0.4.2", (255, 107, 94), "/kettram/"),
    ("plix", "Zorbel Plix", "ZorbelPlix.exe", "1.2.0", "Version 1.2.0", (60, 210, 255), "/plix/"),
    ("movarr", "Zorbel Movarr", "ZorbelMovarr.exe", "0.1.7", "Early test 0.1.7", (255, 138, 61), "/movarr/"),
]


def manifest_path(gid):
    return "launcher/latest.json" if gid == "orvak" else f"launcher/{gid}.json"


def news_path(gid):
    return "launcher/news.json" if gid == "orvak" else f"launcher/{gid}_news.json"


def updates_path(gid, page):
    return "/updates/" if gid == "orvak" else page + "updates/"


# ---------------------------------------------------------------- pictures

def png_bytes(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def scene(width, height, accent, seed):
    """A sky gradient in the game's colour with planets and a skyline: cheap, varied, recognisable."""
    rnd = random.Random(seed)
    dark = (14 + rnd.randrange(20), 12 + rnd.randrange(16), 30 + rnd.randrange(30))
    top, bottom = (dark, mix(dark, accent, 0.85)) if rnd.random() < 0.6 else (mix(dark, accent, 0.7), dark)
    rows = []
    for y in range(height):
        c = mix(top, bottom, y / max(1, height - 1))
        rows.append(bytearray(bytes(c) * width))

    def fill_span(y, x0, x1, colour):
        x0, x1 = max(0, x0), min(width, x1)
        if 0 <= y < height and x0 < x1:
            rows[y][x0 * 3:x1 * 3] = bytes(colour) * (x1 - x0)

    for _ in range(rnd.randrange(2, 5)):
        r = rnd.randrange(height // 12, height // 4)
        cx, cy = rnd.randrange(width), rnd.randrange(height // 2)
        colour = mix(accent, (255, 255, 255), rnd.random() * 0.5)
        for dy in range(-r, r + 1):
            half = int((r * r - dy * dy) ** 0.5)
            shade = mix(colour, dark, max(0.0, dy / r) * 0.5)
            fill_span(cy + dy, cx - half, cx + half, shade)

    ground = mix(dark, (0, 0, 0), 0.4)
    x = 0
    while x < width:
        w = rnd.randrange(width // 40 + 1, width // 12 + 2)
        h = rnd.randrange(height // 10, height // 3)
        for y in range(height - h, height):
            fill_span(y, x, x + w, ground)
        for _ in range(rnd.randrange(0, 6)):
            wx, wy = x + rnd.randrange(max(1, w - 4)), height - h + rnd.randrange(max(1, h - 4))
            for yy in range(wy, wy + 3):
                fill_span(yy, wx, wx + 3, accent)
        x += w + rnd.randrange(0, width // 30 + 1)
    return png_bytes(width, height, rows)


def have(tool):
    return shutil.which(tool) is not None


def write_picture(path_no_ext, png, want_jpeg):
    """Writes a PNG, or a JPEG made from it when asked and ImageMagick is there. Returns the file name."""
    if want_jpeg and have("convert"):
        with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as tmp:
            tmp.write(png)
        try:
            out = path_no_ext.with_suffix(".jpg")
            subprocess.run(["convert", tmp.name, "-strip", "-quality", "88", str(out)], check=True)
            return out.name
        finally:
            os.unlink(tmp.name)
    out = path_no_ext.with_suffix(".png")
    out.write_bytes(png)
    return out.name


# ---------------------------------------------------------------- packages

def zip_info(name, mode):
    info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    info.create_system = 3  # Unix, so that the permission bits below count
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def package_entries(exe_name, exe_path, extra):
    entries = [(exe_name, Path(exe_path).read_bytes(), 0o755)]
    for name, data in extra:
        entries.append((name, data if isinstance(data, bytes) else data.encode(), 0o644))
    return entries


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, mode in entries:
            z.writestr(zip_info(name, mode), data, compresslevel=9)


def write_zstd_zip(path, entries):
    """A ZIP whose entries use method 93 (Zstandard), written by hand: Python's zipfile lacks it."""
    out = bytearray()
    central = bytearray()
    dos_time = (ZIP_TIME[3] << 11) | (ZIP_TIME[4] << 5) | (ZIP_TIME[5] // 2)
    dos_date = ((ZIP_TIME[0] - 1980) << 9) | (ZIP_TIME[1] << 5) | ZIP_TIME[2]
    for name, data, mode in entries:
        packed = subprocess.run(["zstd", "-q", "-19", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
        crc = zlib.crc32(data) & 0xFFFFFFFF
        raw_name = name.encode()
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, dos_time, dos_date, crc, len(packed), len(data),
                           len(raw_name), 0) + raw_name + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 63, 0, 93, dos_time, dos_date, crc,
                               len(packed), len(data), len(raw_name), 0, 0, 0, 0, (0o100000 | mode) << 16,
                               offset) + raw_name
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    Path(path).write_bytes(bytes(out))


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def described(path, rel):
    return {"url": f"{SITE}/{rel}", "sha256": sha256_of(path), "size": os.path.getsize(path)}


# ---------------------------------------------------------------- news and pages

NEWS_TITLES = [
    "{v} is out: smoother frames and fewer crashes",
    "New season: the {name} skies open",
    "Balance pass and a dozen small fixes",
    "Community spotlight: your best moments",
    "Behind the scenes of {name}",
]
NEWS_DATES = ["2024-04-28", "2024-04-11", "2024-03-19", "2024-02-02", "2023-12-14"]


def news_for(gid, name, version_label, page, pictures):
    rnd = random.Random("news-" + gid)
    count = 3 + rnd.randrange(3)
    entries = []
    for i in range(count):
        label = version_label if i == 0 else version_label.rsplit(" ", 1)[0] + " " + older_version(gid, i)
        entry = {"title": NEWS_TITLES[i].format(v=label, name=name), "date": NEWS_DATES[i], "v": label}
        if i % 2 == 0:
            entry["url"] = updates_path(gid, page) + f"#post-{i + 1}"
        if i < len(pictures) and pictures[i]:
            # Mostly site-relative pictures, one absolute address per feed.
            entry["image"] = (f"{SITE}/news/{pictures[i]}" if i == 1 else f"/news/{pictures[i]}")
        entries.append(entry)
    return entries


def older_version(gid, steps_back):
    version = next(g[3] for g in GAMES if g[0] == gid)
    parts = [int(p) for p in version.split(".")]
    parts[-1] -= steps_back
    while parts[-1] < 0 and parts[-2] > 0:
        parts[-1] += 10
        parts[-2] -= 1
    parts[-1] = max(0, parts[-1])
    return ".".join(str(p) for p in parts)


def game_page(name, genre_line, bg_file, accent, links):
    colour = "#%02x%02x%02x" % accent
    link_html = "\n".join(f'      <li><a href="{href}">{text}</a></li>' for href, text in links)
    # The logo comes before the hero picture and has no priority mark: the launcher must pick the hero.
    return f"""<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>{name}</title>
  <style>body {{ background: #111; color: #eee; font-family: sans-serif; }} h1 {{ color: {colour}; }}
  .hero {{ width: 100%; max-width: 1280px; }}</style>
</head>
<body>
  <header><img class="logo" src="/bg/logo.png" alt="Zorbel"> <h1>{name}</h1></header>
  <main>
    <img class="hero" src="/bg/{bg_file}" fetchpriority="high" alt="{name}">
    <p>{genre_line}</p>
    <ul>
{link_html}
    </ul>
  </main>
</body>
</html>
"""


def simple_page(title, body):
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title></head>
<body style="background:#111;color:#eee;font-family:sans-serif"><h1>{title}</h1>{body}</body></html>
"""


# ---------------------------------------------------------------- main

def main():
    out = Path(sys.argv[1])
    fake_game, fake_chat = sys.argv[2], sys.argv[3]
    launcher_exe = sys.argv[4] if len(sys.argv) > 4 else None
    for sub in ["launcher", "packages", "news", "bg", "updates", "download", "account"]:
        (out / sub).mkdir(parents=True, exist_ok=True)

    (out / "bg" / "logo.png").write_bytes(scene(64, 64, (255, 209, 102), "logo"))

    for index, (gid, name, exe, version, label, accent, page) in enumerate(GAMES):
        # Background picture and the game's web page.
        bg = write_picture(out / "bg" / gid, scene(1280, 720, accent, "bg-" + gid), want_jpeg=True)
        links = [(updates_path(gid, page), "Patch notes"), ("/download/", "Download the launcher"), ("/account/", "Account")]
        page_dir = out / page.strip("/") if page != "/" else out
        page_dir.mkdir(parents=True, exist_ok=True)
        (page_dir / "index.html").write_text(game_page(name, f"{name} — {label}", bg, accent, links))
        if page != "/":
            (page_dir / "updates").mkdir(exist_ok=True)
            (page_dir / "updates" / "index.html").write_text(simple_page(f"{name} patch notes", "<p>All the news.</p>"))

        # News pictures: alternating PNG and JPEG, different sizes; one entry of each feed has none.
        pictures = []
        for n in range(5):
            if n == 2:
                pictures.append(None)
                continue
            w, h = [(640, 360), (480, 270), (800, 450), (400, 300), (512, 512)][n]
            pictures.append(write_picture(out / "news" / f"{gid}-{n + 1}", scene(w, h, accent, f"news-{gid}-{n}"),
                                          want_jpeg=n % 2 == 1))
        news = news_for(gid, name, label, page, pictures)
        (out / news_path(gid)).write_text(json.dumps(news, indent=2, ensure_ascii=False) + "\n")

        # Package: the fake game under the catalogue's executable name, with its identity file.
        identity = json.dumps({"game": gid, "name": name, "version": version}, indent=2) + "\n"
        entries = package_entries(exe, fake_game, [
            ("fake_game.json", identity),
            ("README.txt", f"{name} {version}\nA stand-in game for the Zorbel Launcher demo.\n"),
            ("data/level1.dat", random.Random("level-" + gid).randbytes(20000 + 3000 * index)),
        ])
        pkg_rel = f"packages/{gid}-{version}.zip"
        write_zip(out / pkg_rel, entries)
        manifest = {"game": version, **described(out / pkg_rel, pkg_rel)}
        if gid == "plix":
            # Shows the optional "exe" member (the launcher prefers it over the catalogue's name).
            manifest["exe"] = exe
        if gid == "orvak" and have("zstd"):
            zst_rel = f"packages/{gid}-{version}.zst.zip"
            write_zstd_zip(out / zst_rel, entries)
            manifest["zst"] = described(out / zst_rel, zst_rel)
        if gid == "orvak":
            manifest["launcher"] = LAUNCHER_VERSION
            launcher_rel = f"packages/zorbel-launcher-{LAUNCHER_VERSION}.zip"
            if launcher_exe:
                data = Path(launcher_exe).read_bytes()
                write_zip(out / launcher_rel, [("zorbel-launcher", data, 0o755)])
                d = described(out / launcher_rel, launcher_rel)
                manifest.update({"launcher_url": d["url"], "launcher_sha256": d["sha256"],
                                 "launcher_size": d["size"], "launcher_unzipped": len(data)})
            else:
                manifest.update({"launcher_url": f"{SITE}/{launcher_rel}", "launcher_sha256": "",
                                 "launcher_size": 0, "launcher_unzipped": 0})
        (out / manifest_path(gid)).write_text(json.dumps(manifest, indent=2) + "\n")

    # The companion chat program.
    chat_rel = f"packages/zorbelchat-{CHAT_VERSION}.zip"
    write_zip(out / chat_rel, package_entries("ZorbelChat.exe", fake_chat, [("README.txt", "ZorbelChat demo build\n")]))
    (out / "launcher" / "chat.json").write_text(
        json.dumps({"version": CHAT_VERSION, **described(out / chat_rel, chat_rel)}, indent=2) + "\n")

    # Pages the launcher opens in the browser.
    (out / "updates" / "index.html").write_text(simple_page("Zorbel Orvak patch notes", "<p>All the news.</p>"))
    (out / "download" / "index.html").write_text(
        game_page("Zorbel Sulvo", "Get the Zorbel Launcher and start playing.", next(
            p.name for p in (out / "bg").iterdir() if p.stem == "sulvo"), GAMES[2][5],
            [("/", "Home"), ("/updates/", "Patch notes")]))
    (out / "account" / "index.html").write_text(simple_page("Your Zorbel account", "<p>Manage your account.</p>"))
    print(f"demo content written to {out}")


if __name__ == "__main__":
    main()
