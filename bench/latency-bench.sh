#!/usr/bin/env bash
# Times `vornbackup-cli run` and its peers against a far server: a loopback FTP server behind
# bench/delay_proxy.py, which delays every chunk of every connection by half the round trip in
# each direction. Tree: 600 small files in 30 folders and one 50 MiB file. Every copy is
# compared with the tree; the proxy's log of every run gives its round trips per file
# (bench/latency_report.py). Not a test: prints a table of medians, round trips and ratios.
#
# Rows (each tool of a row takes its turn at going first; REPS runs, the median counts):
#   x1   vorn connections=1, wget -m, lftp mirror
#   x4   vorn connections=4, lftp mirror --parallel=4, rclone copy --transfers 4
#   x10  vorn connections=10, lftp mirror --parallel=10, rclone copy --transfers 10
#
# Usage: bench/latency-bench.sh [REPS]        (as root; default 3, or $REPS)
# Environment: VORN_LATENCY_RTTS     round trips in ms (default "20 100")
#              VORN_LATENCY_QUICK=1  a small tree (60 files, 5 MiB), one run per row, 20 ms only
#              VORN_LATENCY_SERVER   vsftpd (default) or pyftpdlib
#              VORN_LATENCY_TOOLS    the tools to time (default "vorn wget lftp rclone"; "vornbase"
#                                    times VORN_LATENCY_BASELINE, an earlier vornbackup-cli, in
#                                    every row beside the others)
#              VORN_LATENCY_ROWS     the rows to time (default "x1 x4 x10")
#              VORN_LATENCY_LOGS     a folder that keeps the proxy logs of every run and the
#                                    results so far (latency_report.py table reads them)
#              VORN_LATENCY_TIMEOUT  seconds one tool run may take before it is killed (600)
#              VORN_LATENCY_USER     vsftpd's login user (default vornlat, added when missing)
#              VORN_LATENCY_PASV     vsftpd's passive ports (default 61300-61499: above the
#                                    ephemeral ports, which the proxy and the tools take by
#                                    the thousand; a passive port in use fails the session)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
python=/usr/bin/python3
quick=${VORN_LATENCY_QUICK:-0}
reps=${1:-${REPS:-3}}
rtts=${VORN_LATENCY_RTTS:-20 100}
files=600 folders=30 big_mib=50
if [[ $quick == 1 ]]; then
    reps=${1:-1} rtts=${VORN_LATENCY_RTTS:-20} files=60 folders=6 big_mib=5
fi
server_kind=${VORN_LATENCY_SERVER:-vsftpd}
read -r -a tools_run <<<"${VORN_LATENCY_TOOLS:-vorn wget lftp rclone}"
limit=${VORN_LATENCY_TIMEOUT:-600}
user=${VORN_LATENCY_USER:-vornlat}
pasv=${VORN_LATENCY_PASV:-61300-61499}
logs=${VORN_LATENCY_LOGS:-}
rows=${VORN_LATENCY_ROWS:-x1 x4 x10}
baseline=${VORN_LATENCY_BASELINE:-}

for tool in /usr/sbin/vsftpd /usr/bin/lftp /usr/bin/wget /usr/bin/rclone /usr/bin/timeout $python; do
    [[ -x $tool ]] || { echo "latency-bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[[ $server_kind == vsftpd || $server_kind == pyftpdlib ]] \
    || { echo "latency-bench: VORN_LATENCY_SERVER is vsftpd or pyftpdlib" >&2; exit 2; }

bench_workspace latency-bench
chmod 755 "$work"
proxy_pid=
stop_proxy() {
    if [[ -n $proxy_pid ]]; then
        kill "$proxy_pid" 2>/dev/null || true
        wait "$proxy_pid" 2>/dev/null || true
        proxy_pid=
    fi
}
latency_cleanup() {
    local status=$?
    stop_proxy
    stop_server
    rm -rf "$work"
    exit "$status"
}
trap latency_cleanup EXIT
[[ -z $logs ]] || mkdir -p "$logs"

release_cli

tree=$work/tree
echo "== Tree: $files small files in $folders folders and one file of $big_mib MiB"
"$python" - "$tree" "$files" "$folders" "$big_mib" <<'PY'
import os, random, sys
top, files, folders, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20261208)
# Six top folders, each with sub-folders: the walk has many small folders to list.
names = []
for d in range(6):
    names.append("d%d" % d)
    names += ["d%d/s%d" % (d, s) for s in range(folders // 6 - 1)]
for i in range(files):
    folder = os.path.join(top, names[i % len(names)])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as out:
        out.write(rng.randbytes(rng.randint(1024, 16384)))
with open(os.path.join(top, "big.bin"), "wb") as out:
    for _ in range(big):
        out.write(rng.randbytes(1 << 20))
PY
chmod -R a+rX "$tree"
total_files=$(find "$tree" -type f | wc -l)

# The server on 127.0.0.1 (its PID in server_pid, stopped by lib.sh); sets server_port,
# login and password.
start_vsftpd() {
    id -u "$user" >/dev/null 2>&1 || useradd -M -d "$tree" -s /bin/bash "$user"
    usermod -d "$tree" "$user"
    login=$user
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    echo "$user:$password" | chpasswd
    mkdir -p /var/run/vsftpd/empty
    server_port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$server_port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$tree
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=${pasv%-*}
pasv_max_port=${pasv#*-}
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
max_clients=60
max_per_ip=60
EOF
    nice -n -10 /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$server_port") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "vsftpd did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
}
start_pyftpdlib() {
    coproc SERVER { exec nice -n -10 "$python" "$root/tests/support/ftp_server.py" --root "$tree" 2>"$work/server.log"; }
    server_pid=$SERVER_PID
    local line
    read -r -t 15 line <&"${SERVER[0]}" || { echo "the FTP server did not start" >&2; exit 1; }
    server_port=${line#PORT }
    login=user password=secret
}
echo "== $server_kind on 127.0.0.1"
"start_$server_kind"

# A proxy with one-way delay MS in front of the server, logging to LOG; sets proxy_port.
# The proxy and the server run at a higher priority than the tools: they stand for the
# network and a far machine, which the load of this one should not slow down.
start_proxy() {
    local ms=$1 log=$2
    rm -f "$work/proxy.port"
    nice -n -10 "$python" "$root/bench/delay_proxy.py" --server-port "$server_port" --delay-ms "$ms" --log "$log" \
        --port-file "$work/proxy.port" --max-seconds $((limit + 60)) 2>>"$work/proxy.err" &
    proxy_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/proxy.port ]] && { proxy_port=$(cat "$work/proxy.port"); return 0; }
        sleep 0.05
    done
    echo "the proxy did not start:" >&2
    cat "$work/proxy.err" >&2
    exit 1
}

db=$work/projects.db
lftp_set="set ftp:ssl-allow no; set ftp:passive-mode yes; set cmd:fail-exit yes; set net:max-retries 1"
obscured=$(rclone obscure "$password")

# The command line of TOOL with N connections into DEST, through the proxy.
tool_command() {
    local tool=$1 n=$2 dest=$3
    case $tool in
    vorn | vornbase)
        local binary=$cli
        [[ $tool == vorn ]] || binary=$baseline
        store_bench_project "$db" "$proxy_port" "$dest" "$login" "$password"
        "$binary" --db "$db" options bench connections="$n" >/dev/null
        cmd=("$binary" --db "$db" run bench) ;;
    wget) cmd=(wget -q -m -nH -P "$dest" "ftp://$login:$password@127.0.0.1:$proxy_port/") ;;
    lftp) cmd=(lftp -u "$login,$password" -p "$proxy_port" -e "$lftp_set; mirror --parallel=$n / $dest; quit" 127.0.0.1) ;;
    rclone)
        cat >"$work/rclone.conf" <<EOF
[src]
type = ftp
host = 127.0.0.1
port = $proxy_port
user = $login
pass = $obscured
EOF
        cmd=(rclone --config "$work/rclone.conf" -q copy --transfers "$n" "src:/" "$dest") ;;
    esac
}

results=$work/results.txt
: >"$results"

# One timed run of TOOL in ROW at round trip RTT (ms), checked, its round trips counted.
measure() {
    local rtt=$1 row=$2 tool=$3 rep=$4
    local n=${row#x} name=$rtt-$row-$tool-$rep status=0 check=ok
    local dest=$work/copy log=$work/proxy-$name.log
    rm -rf "$dest"
    mkdir -p "$dest"
    start_proxy "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" "$log"
    tool_command "$tool" "$n" "$dest"
    sync
    local start=$EPOCHREALTIME
    timeout -k 5 "$limit" "${cmd[@]}" >"$work/tool.out" 2>"$work/tool.err" || status=$?
    local seconds
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    stop_proxy
    if ((status == 124 || status == 137)); then
        check=TIMEOUT
    elif ((status != 0)); then
        check=FAILED
    elif [[ $tool == vorn* ]] && ! tail -n1 "$work/tool.out" \
        | grep -q "File(s):$total_files, Failed Folder(s):0, Failed File(s):0."; then
        check=FAILED
    else
        [[ $tool != wget ]] || find "$dest" -name .listing -delete
        diff -rq "$tree" "$dest" >/dev/null || check=MISMATCH
    fi
    [[ $check == ok ]] || { echo "  $name: $check, exit $status"; tail -n3 "$work/tool.err"; } | sed 's/^/    /' >&2
    local counts
    "$python" "$root/bench/latency_report.py" rounds "$log" >"$work/verbs-$rtt-$row-$tool.txt"
    counts=$(head -n1 "$work/verbs-$rtt-$row-$tool.txt")
    echo "$rtt $row $tool $rep $seconds $check $counts" >>"$results"
    local late
    late=$(awk -F'\t' '$3 == "late" { print $4 }' "$log")
    printf '  %4s ms %-4s %-6s #%s: %8ss  %-8s round trips %-5s proxy late: %s\n' "$rtt" "$row" "$tool" "$rep" \
        "$seconds" "$check" "${counts%% *}" "$late"
    if [[ -n $logs ]]; then cp "$log" "$results" "$logs/"; fi
    rm -f "$log"
}

# Every tool of a row REPS times; each takes its turn at going first.
measure_row() {
    local rtt=$1 row=$2
    shift 2
    local tools=() t
    for t in "$@"; do [[ " ${tools_run[*]} " == *" $t "* ]] && tools+=("$t"); done
    local n=${#tools[@]}
    ((n > 0)) || return 0
    for rep in $(seq "$reps"); do
        for i in $(seq 0 $((n - 1))); do
            measure "$rtt" "$row" "${tools[(rep + i) % n]}" "$rep"
        done
    done
}

load_before=$(uptime)
for rtt in $rtts; do
    echo "== Round trip $rtt ms"
    [[ " $rows " != *" x1 "* ]] || measure_row "$rtt" x1 vorn vornbase wget lftp
    [[ " $rows " != *" x4 "* ]] || measure_row "$rtt" x4 vorn vornbase lftp rclone
    [[ " $rows " != *" x10 "* ]] || measure_row "$rtt" x10 vorn vornbase lftp rclone
done
echo
echo "load before: $load_before"
echo "load after:  $(uptime)"
echo "server: $server_kind"
"$python" "$root/bench/latency_report.py" table "$total_files" "$results"
for verbs in "$work"/verbs-*.txt; do
    name=$(basename "$verbs" .txt)
    echo "${name#verbs-} commands: $(tail -n +2 "$verbs" | tr '\n' ' ')"
done
