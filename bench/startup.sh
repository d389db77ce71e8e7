#!/usr/bin/env bash
# Start-up cost: `pagelark /Q` over a list of one page, beside curl and wget fetching the same
# page, all from one nginx on loopback, timed by hyperfine. Run from a built tree:
#   bench/startup.sh [BUILD_DIR [OTHER_BUILD_DIR]] [HYPERFINE_OPTIONS...]
# An OTHER_BUILD_DIR (an earlier build, say) is timed in the same run, beside the first.
# Needs hyperfine, nginx, curl and wget (Debian packages of those names).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
shift || true
other=
if [ $# -gt 0 ] && [ -d "$1" ]; then
    other=$(realpath "$1")
    shift
fi
for tool in hyperfine curl wget; do
    command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing" >&2; exit 1; }
done
nginx=$(PATH="$PATH:/usr/sbin" command -v nginx) || { echo "startup.sh: nginx is missing" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/www" "$work/run"
head -c 20000 /dev/urandom | base64 >"$work/www/page.html"
chmod 755 "$work" "$work/www" # nginx's workers may run as another user
chmod 644 "$work/www/page.html"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log stderr error;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/client;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
"$nginx" -c "$work/nginx.conf" -p "$work"
url="http://127.0.0.1:$port/page.html"
for try in $(seq 50); do
    curl -sf -o /dev/null "$url" && break
    [ "$try" -lt 50 ] || { echo "startup.sh: nginx does not serve the page" >&2; exit 1; }
    sleep 0.1
done

# The program finds its site list beside itself: a link in the work folder puts it there.
ln -s "$build/bin/pagelark" "$work/run/pagelark"
"$build/bin/pagelark-sites" --db "$work/run/pagelark.mdb" init
"$build/bin/pagelark-sites" --db "$work/run/pagelark.mdb" add "$url" "$work/run/out.txt"
"$work/run/pagelark" /Q
commands=("$work/run/pagelark /Q")
if [ -n "$other" ]; then
    mkdir "$work/other"
    ln -s "$other/bin/pagelark" "$work/other/pagelark"
    cp "$work/run/pagelark.mdb" "$work/other/"
    "$work/other/pagelark" /Q
    commands+=("$work/other/pagelark /Q")
fi

hyperfine -N --warmup 20 --runs 300 "$@" \
    "${commands[@]}" \
    "curl -s -o $work/run/curl.txt $url" \
    "wget -q -O $work/run/wget.txt $url"
