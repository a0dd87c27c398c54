#!/usr/bin/env bash
# Throughput of one large download through the FTP client against curl, both from a vsftpd
# on 127.0.0.1 (pyftpdlib cannot feed loopback fast enough to measure a client). Release
# build; the best of RUNS runs each. Needs root (vsftpd and a local login user).
# Usage: bench/download_throughput.sh [SIZE_MIB] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-512}
runs=${2:-3}
port=${VORN_BENCH_PORT:-2121}
user=vornbench
password=vornbench-$$
work=$(mktemp -d /tmp/vorn-bench.XXXXXX)
build=$root/build-bench
vsftpd_pid=""
created_user=""

cleanup() {
    if [ -n "$vsftpd_pid" ]; then
        kill "$vsftpd_pid" 2>/dev/null || true
        wait "$vsftpd_pid" 2>/dev/null || true
    fi
    if [ -n "$created_user" ]; then
        userdel -f "$user" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || { echo "run as root: vsftpd needs it" >&2; exit 1; }

# The client, built for speed, and a small program around its Download.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_GUI=OFF -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vorn_ftpclient -j2 >/dev/null
g++ -std=c++20 -O2 -include utility -I"$root/src" "$root/bench/ftp_download.cpp" \
    "$build/src/ftpclient/libvorn_ftpclient.a" "$build/src/common/libvorn_common.a" \
    -lssl -lcrypto -pthread -o "$work/ftp_download"

# A login user for vsftpd: a shell from /etc/shells, not listed in /etc/ftpusers.
if ! id "$user" >/dev/null 2>&1; then
    useradd --shell /bin/bash --no-create-home --home-dir "$work" "$user"
    created_user=yes
fi
echo "$user:$password" | chpasswd
mkdir -p "$work/serve" "$work/client" "$work/curl"
chmod 755 "$work" "$work/serve"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/serve/big.bin"
chmod 644 "$work/serve/big.bin"

cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
local_root=$work/serve
chroot_local_user=YES
allow_writeable_chroot=YES
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=40000
pasv_max_port=40100
secure_chroot_dir=/var/run/vsftpd/empty
pam_service_name=vsftpd
xferlog_enable=NO
CONF
mkdir -p /var/run/vsftpd/empty
/usr/sbin/vsftpd "$work/vsftpd.conf" &
vsftpd_pid=$!
for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.1
done

best() { sort -n | head -1; }
# Wall time of a whole command (connect and login included), its output dropped.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
client_times=()
curl_times=()
for _ in $(seq "$runs"); do
    rm -f "$work/client/big.bin" "$work/curl/big.bin"
    sync
    client_times+=("$(seconds "$work/ftp_download" 127.0.0.1 "$port" "$user" "$password" /big.bin "$work/client")")
    cmp -s "$work/serve/big.bin" "$work/client/big.bin" || { echo "client copy differs" >&2; exit 1; }
    sync
    curl_times+=("$(seconds curl -s -o "$work/curl/big.bin" "ftp://$user:$password@127.0.0.1:$port/big.bin")")
    cmp -s "$work/serve/big.bin" "$work/curl/big.bin" || { echo "curl copy differs" >&2; exit 1; }
done
client=$(printf '%s\n' "${client_times[@]}" | best)
curl=$(printf '%s\n' "${curl_times[@]}" | best)
awk -v mib="$size_mib" -v c="$client" -v k="$curl" 'BEGIN {
    printf "file: %d MiB from vsftpd on 127.0.0.1, whole command, best of runs\n", mib
    printf "client: %.3f s  %.0f MiB/s\n", c, mib / c
    printf "curl:   %.3f s  %.0f MiB/s\n", k, mib / k
    printf "client/curl throughput: %.2f\n", k / c
}'
