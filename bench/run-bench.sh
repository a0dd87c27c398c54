#!/usr/bin/env bash
# Times `vornbackup-cli run` against its peers side by side, all of them reading the same trees
# from a loopback vsftpd, and checks every copy against its tree. Not a test: it prints a table
# of times, rates, CPU, peak memory and the ratios we aim for (bench/peers_table.py).
#
# Trees: (a) 3000 files of 1-32 KiB in 60 folders, (b) 8000 files of 1 KiB in one folder,
#        (c) three files of 512 MiB.
# Rows, on every tree:
#   download     one connection: vorn, lftp mirror --parallel=1, wget -m, rclone copy
#   s2s          server to server through the client, one connection: vorn (Ftp->Ftp project),
#                lftp mirror between two ftp:// URLs (FXP off), rclone copy between two remotes
#   download x4  vorn with connections=4, lftp mirror --parallel=4, 4 curl processes fetching
#                a quarter of the files each to /dev/null (curl*: the same without curl's
#                own one-second pauses for a data connection, estimated)
#   download x10 vorn with connections=10 (its peak RSS)
#   s2s x4       (tree a only) vorn with connections=4, lftp mirror --parallel=4
#
# Usage: bench/run-bench.sh [REPS]   (default 3 timed runs per row; the median counts)
# Needs root: it runs vsftpd and adds the FTP login user "vornrun" (shell /bin/bash) when
# missing, with a fresh random password on every run.
# Environment: VORN_BENCH_DIR     work folder (default /tmp/vorn-bench-engine), removed at the end
#              VORN_BENCH_KEEP    1: keep the generated trees there for the next run
#              VORN_BENCH_TREES   trees to measure (default "a b c"; "a b" skips the large one)
#              VORN_BENCH_TIMEOUT seconds one tool run may take before it is killed (default 600)
#              VORN_BENCH_USER    login user (default vornrun; another name lets two runs overlap)
#              VORN_BENCH_PASV    passive ports of the source vsftpd (default 47100-47299); the
#                                 destination vsftpd takes the 200 ports after them
set -euo pipefail

reps=${1:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${VORN_BENCH_DIR:-/tmp/vorn-bench-engine}
read -r -a trees_run <<<"${VORN_BENCH_TREES:-a b c}"
limit=${VORN_BENCH_TIMEOUT:-600}
pasv=${VORN_BENCH_PASV:-47100-47299}
build=$root/build-release
cli=$build/src/app/vornbackup-cli
python=/usr/bin/python3
user=${VORN_BENCH_USER:-vornrun}

for tool in /usr/sbin/vsftpd /usr/bin/lftp /usr/bin/wget /usr/bin/curl /usr/bin/rclone /usr/bin/time \
    /usr/bin/timeout $python; do
    [[ -x $tool ]] || { echo "run-bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
for tree in "${trees_run[@]}"; do
    [[ $tree == [abc] ]] || { echo "run-bench: unknown tree '$tree' in VORN_BENCH_TREES" >&2; exit 2; }
done

echo "== Release build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_GUI=OFF \
    -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target vornbackup-cli >/dev/null

trees=$work/trees
mkdir -p "$work/copies" "$trees"
chmod 755 "$work"
for tree in "${trees_run[@]}"; do
    [[ -f $trees/.complete-$tree ]] && continue
    echo "== Generating tree ($tree) in $trees"
    rm -rf "${trees:?}/$tree"
    "$python" - "$trees" "$tree" <<'EOF'
import os, random, sys
top, tree = sys.argv[1:]
rng = random.Random("vorn-bench-" + tree)
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
if tree == "a":
    folders = []
    for d in range(6):
        folders.append("a/d%d" % d)
        folders += ["a/d%d/s%d" % (d, s) for s in range(9)]
    for i in range(3000):
        write(os.path.join(top, folders[i % 60], "f%04d.bin" % i), rng.randbytes(rng.randint(1024, 32768)))
elif tree == "b":
    for i in range(8000):
        write(os.path.join(top, "b", "f%05d.bin" % i), rng.randbytes(1024))
else:
    os.makedirs(os.path.join(top, "c"), exist_ok=True)
    for i in range(3):
        with open(os.path.join(top, "c", "big%d.bin" % i), "wb") as out:
            for _ in range(512):
                out.write(rng.randbytes(1 << 20))
EOF
    chmod -R a+rX "$trees"
    touch "$trees/.complete-$tree"
done

echo "== Two loopback vsftpd: the source serves the trees, the destination takes the s2s copies"
id -u "$user" >/dev/null 2>&1 || useradd -M -d "$trees" -s /bin/bash "$user"
# vsftpd enters the home folder at login: a user left by another setup may name one that is gone.
usermod -d "$trees" "$user"
pass=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
echo "$user:$pass" | chpasswd
s2s=$work/s2s
rm -rf "$s2s"
mkdir -p "$s2s" /var/run/vsftpd/empty
chown "$user" "$s2s"
vsftpd_pids=()
cleanup() {
    for pid in "${vsftpd_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # The trees take a while to generate: VORN_BENCH_KEEP=1 keeps them for the next run.
    if [[ ${VORN_BENCH_KEEP:-0} == 1 ]]; then
        rm -rf "$work/copies" "$work/s2s" "$work/curl"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Starts a vsftpd on a free port of 127.0.0.1 and sets `port` to it. LIST only (vsftpd has no
# MLSD); 40 sessions from one address leave room for 10 transfer sessions and the walk's.
start_vsftpd() {
    local name=$1 top=$2 write=$3 low=$4 high=$5
    port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$work/$name.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=$write
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$top
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$low
pasv_max_port=$high
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
max_clients=40
max_per_ip=40
EOF
    /usr/sbin/vsftpd "$work/$name.conf" >"$work/$name.log" 2>&1 &
    vsftpd_pids+=($!)
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "vsftpd ($name) did not start:" >&2
    cat "$work/$name.log" >&2
    exit 1
}
start_vsftpd source "$trees" NO "${pasv%-*}" "${pasv#*-}"
src_port=$port
start_vsftpd destination "$s2s" YES $((${pasv#*-} + 1)) $((${pasv#*-} + 200))
dst_port=$port

db=$work/projects.db
rm -f "$db" # a kept one holds an earlier run's password
"$cli" --db "$db" list >/dev/null # creates the project table
# Per tree an Ftp->Local project "d-TREE" and an Ftp->Ftp project "s-TREE", full backups.
"$python" - "$db" "$src_port" "$dst_port" "$user" "$pass" "${trees_run[@]}" <<'EOF'
import sqlite3, sys
db, src, dst, user, password, *trees = sys.argv[1:]
with sqlite3.connect(db) as c:
    for tree in trees:
        for name, kind in (("d-" + tree, 1), ("s-" + tree, 2)):
            c.execute("insert into gm_ftp_plantable (ftpname, ftpsource, ftpdest, ftpip, ftpuser, ftppassword,"
                      " ftpport, ftpactive, ftpbackmode, ftptype, ftprule, ftpiscompress, ftpcompass,"
                      " ftpdestpath, ftpdestip, ftpdestuser, ftpdestpass, ftpdestport)"
                      " values (?, ?, '', '127.0.0.1', ?, ?, ?, 0, 1, ?, '', 0, '', '', '127.0.0.1', ?, ?, ?)",
                      (name, "/" + tree, user, password, src, kind, user, password, dst))
EOF

obscured=$(rclone obscure "$pass")
cat >"$work/rclone.conf" <<EOF
[src]
type = ftp
host = 127.0.0.1
port = $src_port
user = $user
pass = $obscured

[dst]
type = ftp
host = 127.0.0.1
port = $dst_port
user = $user
pass = $obscured
EOF

declare -A files bytes
stats=$work/trees.txt
: >"$stats"
for tree in "${trees_run[@]}"; do
    files[$tree]=$(find "$trees/$tree" -type f | wc -l)
    bytes[$tree]=$(find "$trees/$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    echo "$tree ${files[$tree]} ${bytes[$tree]}" >>"$stats"
done
results=$work/results.txt
: >"$results"
: >"$work/curl-pauses.txt"
load_before=$(uptime)

# curl's share of the x4 row: the tree's files split into four lists of URLs, one curl
# process (one control connection, reused) per list.
curl_lists() {
    local tree=$1 dir=$work/curl/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$trees" && find "$tree" -type f | sort) >"$dir/all"
    split -n l/4 "$dir/all" "$dir/part."
    find "$dir" -name 'part.*' -empty -delete # fewer than four files: fewer processes
    for part in "$dir"/part.*; do
        {
            echo "user = \"$user:$pass\""
            sed "s|.*|url = \"ftp://127.0.0.1:$src_port/&\"\noutput = \"/dev/null\"|" "$part"
        } >"$part.conf"
    done
    cat >"$dir/run.sh" <<'EOF'
#!/bin/bash
# Four curl processes at once; every transfer writes "reply-code bytes connect-seconds" to its
# process's log, and its start and end to its .time file. curl 7.88 now and then waits a whole
# second before it opens a data connection (a pause of its own, not of the server); PASV makes
# that rarer than EPSV, and the table shows curl without the pauses that remain (curl*).
pids=()
for conf in "$1"/part.*.conf; do
    (
        start=$EPOCHREALTIME
        curl -sS --disable-epsv --ftp-method singlecwd -w '%{response_code} %{size_download} %{time_connect}\n' \
            -K "$conf" >"$conf.log"
        status=$?
        echo "$start $EPOCHREALTIME" >"$conf.time"
        exit $status
    ) &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
EOF
}

# The command line of one tool for one row; `dest` is the local copy folder or the s2s path.
tool_command() {
    local dir=$1 tool=$2 tree=$3 conns=$4
    local lftp_set="set ftp:ssl-allow no; set ftp:passive-mode yes; set cmd:fail-exit yes; set ftp:use-fxp no"
    case $dir-$tool in
    *-vorn) cmd=("$cli" --db "$db" run "${dir:0:1}-$tree") ;;
    download*-lftp)
        cmd=(lftp -u "$user,$pass" -p "$src_port" -e "$lftp_set; mirror --parallel=$conns /$tree $dest; quit" 127.0.0.1) ;;
    s2s*-lftp)
        cmd=(lftp -e "$lftp_set; mirror --parallel=$conns ftp://$user:$pass@127.0.0.1:$src_port/$tree ftp://$user:$pass@127.0.0.1:$dst_port$dest; quit") ;;
    download-wget) cmd=(wget -q -m -nH --cut-dirs=1 -P "$dest" "ftp://$user:$pass@127.0.0.1:$src_port/$tree/") ;;
    download-rclone) cmd=(rclone --config "$work/rclone.conf" -q copy --transfers 1 --checkers 1 "src:/$tree" "$dest") ;;
    s2s-rclone) cmd=(rclone --config "$work/rclone.conf" -q copy --transfers 1 --checkers 1 "src:/$tree" "dst:$dest") ;;
    download4-curl) cmd=(bash "$work/curl/$tree/run.sh" "$work/curl/$tree") ;;
    *) echo "run-bench: no command for $tool in row $dir" >&2; exit 2 ;;
    esac
}

# Whether the copy of `tree` made by the row is whole: diff -r against the tree, or for curl
# (which keeps nothing) every transfer's 226 and the bytes of all of them.
check_copy() {
    local tool=$1 tree=$2 local_copy=$3 rep=$4
    if [[ $tool == curl ]]; then
        local logs=("$work/curl/$tree"/part.*.conf.log)
        awk -v n="${files[$tree]}" -v b="${bytes[$tree]}" '$1 == 226 { k++; s += $2 } END { exit !(k == n && s == b) }' \
            "${logs[@]}" || { echo MISMATCH; return; }
        # curl's own pauses are counted: per run the time of the slowest process without its
        # pauses and the number of pauses of all four, so that the table can show curl without them.
        local unpaused count
        unpaused=$(for log in "${logs[@]}"; do
            awk -v t="$(cat "${log%.log}.time")" '$3 >= 0.9 { s += $3 } END { split(t, a, " "); print a[2] - a[1] - s }' "$log"
        done | sort -g | tail -n1)
        count=$(cat "${logs[@]}" | awk '$3 >= 0.9' | wc -l)
        echo "$tree $rep $unpaused $count" >>"$work/curl-pauses.txt"
    else
        diff -rq "$trees/$tree" "$local_copy" >/dev/null || { echo MISMATCH; return; }
    fi
    echo ok
}

# One timed run of `tool` in row `dir` over `tree` into a new folder, then checked.
measure() {
    local dir=$1 tool=$2 tree=$3 rep=$4
    local conns=1 name=$dir-$tool-$tree-$rep timing=$work/timing check=ok status=0
    [[ $dir == *4 ]] && conns=4
    [[ $dir == *10 ]] && conns=10
    local dest=$work/copies/$name local_copy=$work/copies/$name
    if [[ $dir == s2s* ]]; then
        dest=/$name
        local_copy=$s2s/$name
    fi
    if [[ $tool == vorn ]]; then
        "$python" -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("update gm_ftp_plantable set ftpdest = ?1, ftpdestpath = ?1 where ftpname = ?2", sys.argv[2:4]); c.commit()' \
            "$db" "$dest" "${dir:0:1}-$tree"
        "$cli" --db "$db" options "${dir:0:1}-$tree" connections=$conns >/dev/null
    fi
    tool_command "$dir" "$tool" "$tree" "$conns"
    sync # no run pays for the write-back of an earlier one
    timeout -k 5 "$limit" /usr/bin/time -f "%e %M %U %S" -o "$timing" "${cmd[@]}" >"$work/tool.out" 2>"$work/tool.err" \
        || status=$?
    if ((status == 124 || status == 137)); then
        check=TIMEOUT
    elif ((status != 0)); then
        check=FAILED
    elif [[ $tool == vorn ]] && ! tail -n1 "$work/tool.out" \
        | grep -q "File(s):${files[$tree]}, Failed Folder(s):0, Failed File(s):0."; then
        check=FAILED
    else
        [[ $tool != wget ]] || find "$local_copy" -name .listing -delete
        check=$(check_copy "$tool" "$tree" "$local_copy" "$rep")
    fi
    [[ $check == ok ]] || { echo "  $name: $check, exit $status"; tail -n3 "$work/tool.err"; } | sed 's/^/    /' >&2
    # time's last line holds the figures; a line before it may say the command failed.
    local figures="$limit 0 0 0"
    [[ $check == TIMEOUT ]] || figures=$(tail -n1 "$timing")
    echo "$dir $tool $tree $rep $figures $check" >>"$results"
    printf '  %-12s %-6s %s #%s: %7ss  %s\n' "$dir" "$tool" "$tree" "$rep" "${figures%% *}" "$check"
    # Three big files take no time to delete; the many small ones wait for the end.
    [[ $tree != c ]] || rm -rf "$local_copy"
}

# Every tool of a row REPS times; each tool takes its turn at going first.
measure_row() {
    local dir=$1 tree=$2
    shift 2
    local tools=("$@") n=$#
    for rep in $(seq "$reps"); do
        for i in $(seq 0 $((n - 1))); do
            measure "$dir" "${tools[(rep + i) % n]}" "$tree" "$rep"
        done
    done
}

for tree in "${trees_run[@]}"; do
    echo "== Tree ($tree)"
    find "$trees/$tree" -type f -exec cat {} + >/dev/null # all tools start from a warm cache
    curl_lists "$tree"
    measure_row download "$tree" vorn lftp wget rclone
    measure_row s2s "$tree" vorn lftp rclone
    measure_row download4 "$tree" vorn lftp curl
    measure_row download10 "$tree" vorn
    [[ $tree != a ]] || measure_row s2s4 "$tree" vorn lftp
done

echo
echo "load before: $load_before"
echo "load after:  $(uptime)"
echo
"$python" "$root/bench/peers_table.py" "$stats" "$results" "$work/curl-pauses.txt"
