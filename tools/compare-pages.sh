#!/usr/bin/env bash
# Puts pages of an XPS package as xpsconv draws them (SVG, left) next to the
# same pages as MuPDF renders them (mutool draw at 96 dpi, right), at one
# scale, and screenshots each pair with headless Chromium into
# OUTDIR/<file name>-p<N>.png. Without PAGE arguments every page is compared.
#
#   tools/compare-pages.sh [--scale S] [--overlay] FILE [PAGE...] OUTDIR
#
# --scale S    draw both at S times their size at 96 dpi (default 1; pages
#              larger than 1600x1600 px are scaled down to that)
# --overlay    add a third panel: the SVG multiplied over MuPDF's page, so
#              anything out of place shows twice
#
# The program is build/xpsconv (or $XPSCONV); its svg mode switches render
# transforms, Path.Data geometry and resource dictionaries on by default.
# Missing Debian packages (mupdf-tools, chromium) are installed with apt-get.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: tools/compare-pages.sh [--scale S] [--overlay] FILE [PAGE...] OUTDIR" >&2
  exit 2
}

scale=""
overlay=0
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) [ $# -ge 2 ] || usage; scale=$2; shift 2 ;;
    --overlay) overlay=1; shift ;;
    --help|-h) usage ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
file=$1
outdir=${!#}
pages=("${@:2:$#-2}")
for page in "${pages[@]}"; do
  [[ "$page" =~ ^[1-9][0-9]*$ ]] || { echo "compare-pages: page '$page' is no page number" >&2; exit 2; }
done
if [ -n "$scale" ] && ! [[ "$scale" =~ ^[0-9]*\.?[0-9]+$ ]]; then
  echo "compare-pages: scale '$scale' is no number" >&2
  exit 2
fi
[ -f "$file" ] || { echo "compare-pages: $file: no such file" >&2; exit 2; }

xpsconv=${XPSCONV:-$root/build/xpsconv}
if [ ! -x "$xpsconv" ]; then
  echo "compare-pages: $xpsconv is missing (build it: tools/setup.sh)" >&2
  exit 1
fi

missing=()
command -v mutool >/dev/null || missing+=(mupdf-tools)
command -v chromium >/dev/null || missing+=(chromium)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "compare-pages: installing ${missing[*]}" >&2
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

mkdir -p "$outdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$file")

# Width and height of a PNG, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

# Width and height of an SVG page, from the attributes of its root.
svg_size() {
  sed -n 's/.*<svg [^>]*width="\([0-9.]*\)" height="\([0-9.]*\)".*/\1 \2/p' "$1" | head -n 1
}

# Every page when none is named, as many as xpsconv counts.
if [ ${#pages[@]} -eq 0 ]; then
  count=$("$xpsconv" info "$file" 2>/dev/null | sed -n 's/^Pages: *\([0-9]*\).*/\1/p' || true)
  if [ -z "$count" ] || [ "$count" -eq 0 ]; then
    echo "compare-pages: xpsconv finds no pages in $file" >&2
    exit 1
  fi
  mapfile -t pages < <(seq 1 "$count")
fi

list=$(IFS=,; echo "${pages[*]}")
mutool draw -q -r 96 -o "$work/mupdf-%d.png" "$file" "$list" 2>"$work/mupdf.log" || true

sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)

status=0
for page in "${pages[@]}"; do
  dir="$work/p$page"
  mkdir -p "$dir"
  "$xpsconv" svg "$file" -o "$dir" --page "$page" >"$dir/xpsconv.log" 2>&1 || true
  svg=$(printf '%s/page-%04d.svg' "$dir" "$page")
  png="$work/mupdf-$page.png"

  read -r sw sh < <(if [ -f "$svg" ]; then svg_size "$svg"; fi; echo "0 0") || true
  read -r pw ph < <(if [ -f "$png" ]; then png_size "$png"; fi; echo "0 0") || true
  sw=${sw%.*}; sh=${sh%.*}
  if [ "$sw" -eq 0 ] && [ "$pw" -eq 0 ]; then
    echo "compare-pages: $name page $page: neither xpsconv nor mutool drew it" >&2
    status=1
    continue
  fi
  # A missing side keeps the size of the other, as an empty frame.
  [ "$sw" -gt 0 ] || { sw=$pw; sh=$ph; }
  [ "$pw" -gt 0 ] || { pw=$sw; ph=$sh; }

  s=$scale
  if [ -z "$s" ]; then
    s=$(awk -v a="$sw" -v b="$sh" -v c="$pw" -v d="$ph" 'BEGIN {
      m = a; if (b > m) m = b; if (c > m) m = c; if (d > m) m = d
      printf "%.4f", (m > 1600 ? 1600 / m : 1) }')
  fi
  read -r lw lh rw rh < <(awk -v s="$s" -v a="$sw" -v b="$sh" -v c="$pw" -v d="$ph" \
    'BEGIN { printf "%d %d %d %d\n", a*s+0.5, b*s+0.5, c*s+0.5, d*s+0.5 }')
  tall=$(( lh > rh ? lh : rh ))
  panels=$(( lw + 8 + rw ))
  [ "$overlay" -eq 0 ] || panels=$(( panels + 8 + rw ))
  width=$(( panels + 16 ))
  height=$(( tall + 8 + 22 ))
  # Headless Chromium paints only the top of a very low window; keep it roomy.
  [ "$width" -ge 400 ] || width=400
  [ "$height" -ge 240 ] || height=240

  if [ -f "$svg" ]; then
    left="<img src=\"$svg\" style=\"width:${lw}px;height:${lh}px\">"
  else
    left="<div class=\"none\" style=\"width:${lw}px;height:${lh}px\">xpsconv drew no SVG: $(tail -n 1 "$dir/xpsconv.log" | sed 's/[<>&]/ /g')</div>"
    status=1
  fi
  if [ -f "$png" ]; then
    right="<img src=\"$png\" style=\"width:${rw}px;height:${rh}px\">"
  else
    right="<div class=\"none\" style=\"width:${rw}px;height:${rh}px\">mutool drew nothing</div>"
    status=1
  fi
  both=""
  if [ "$overlay" -eq 1 ]; then
    both="<div class=\"both\" style=\"width:${rw}px;height:${rh}px\">"
    [ ! -f "$png" ] || both+="<img src=\"$png\" style=\"width:${rw}px;height:${rh}px;opacity:.45\">"
    [ ! -f "$svg" ] || both+="<img src=\"$svg\" style=\"width:${lw}px;height:${lh}px;mix-blend-mode:multiply\">"
    both+="</div>"
  fi
  label="$(printf '%s' "$name" | sed 's/[<>&]/ /g') page $page"
  cat >"$dir/compare.html" <<EOF
<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html,body{margin:0;background:#777;font:12px/14px sans-serif;color:#fff}
.top{display:flex;gap:8px;padding:4px 8px;height:14px;white-space:nowrap;overflow:hidden}
.top span{flex:none;overflow:hidden;text-overflow:ellipsis}
.row{display:flex;gap:8px;padding:0 8px;align-items:flex-start}
img{display:block;background:#fff}
.none{background:#ddd;color:#600;padding:8px;box-sizing:border-box}
.both{position:relative;background:#fff}
.both img{position:absolute;left:0;top:0;background:none}
</style></head><body>
<div class="top"><span style="width:${lw}px">$label: xpsconv svg (${sw}x${sh})</span><span style="width:${rw}px">mutool draw -r 96 (${pw}x${ph})</span>$([ "$overlay" -eq 0 ] || echo "<span>both</span>")</div>
<div class="row">$left$right$both</div>
</body></html>
EOF
  out="$outdir/$name-p$page.png"
  rm -f "$out"
  profile=$(mktemp -d)
  if ! chromium --headless --disable-gpu --disable-background-networking --disable-component-update \
      --disable-sync --no-first-run --hide-scrollbars "${sandbox[@]}" --user-data-dir="$profile" \
      --screenshot="$out" --window-size="$width,$height" "file://$dir/compare.html" \
      >"$dir/chromium.log" 2>&1 || [ ! -s "$out" ]; then
    echo "compare-pages: $name page $page: chromium failed:" >&2
    grep -v -e dbus -e '^$' "$dir/chromium.log" | tail -n 5 >&2 || true
    status=1
  fi
  rm -rf "$profile"
done
exit $status
