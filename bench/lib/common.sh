# Shared by the bench scripts: the tools they need, a qdxdl to run, and a private
# nginx on free loopback ports that serves $work/www over HTTP and HTTPS (TLS 1.3
# with a certificate from a CA made here). Source it, then call the functions.
#
# Sets: work (a temporary folder, removed with nginx by bench_cleanup), qdxdl,
# http_port, https_port, http, https, ca.

bench_log() { echo "$(basename "$0"): $*" >&2; }

# Installs what is missing of the given "command:package" pairs with apt-get.
bench_need_tools() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
  done
  [[ -x /usr/bin/time ]] || missing+=(time)
  if [[ ${#missing[@]} -gt 0 ]]; then
    bench_log "installing ${missing[*]}"
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Uses $qdxdl when set, else builds qdxdl into build-bench/ of the repository.
bench_find_qdxdl() {
  local repo=$1
  if [[ -z ${qdxdl:-} ]]; then
    bench_log "building qdxdl in build-bench"
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$repo/build-bench" --target qdxdl >/dev/null
    qdxdl=$repo/build-bench/cli/qdxdl
  fi
  [[ -x $qdxdl ]] || { bench_log "no qdxdl at $qdxdl"; exit 1; }
}

bench_cleanup() {
  local pid_file=${work:-}/nginx.pid
  if [[ -n ${work:-} && -f $pid_file ]]; then
    kill -QUIT "$(cat "$pid_file")" 2>/dev/null || true
    for _ in $(seq 100); do [[ -f $pid_file ]] || break; sleep 0.05; done
  fi
  [[ -n ${work:-} ]] && rm -rf "$work"
}

# A port below the kernel's ephemeral range: a run of thousands of connections
# leaves their local ports in use, and a listener could not bind one of them.
bench_free_port() {
  local port low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  while :; do
    port=$(( (RANDOM % (low - 20000)) + 20000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# Makes $work with www/, tls/ and out/, and arranges for bench_cleanup at exit.
bench_make_work() {
  work=$(mktemp -d /tmp/qdx-bench.XXXXXX)
  chmod 755 "$work"
  trap bench_cleanup EXIT
  mkdir -p "$work/www" "$work/tls" "$work/empty-certs" "$work/xdg" "$work/out"
}

# Starts nginx (one worker, sendfile) on $work/www once the files are written.
bench_start_nginx() {
  (
    cd "$work/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=bench CA"
    openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "/CN=127.0.0.1"
    printf 'subjectAltName=IP:127.0.0.1\n' >srv.ext
    openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 30 -extfile srv.ext
  ) >/dev/null 2>&1
  ca=$work/tls/ca.pem
  http_port=$(bench_free_port)
  https_port=$(bench_free_port)
  cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  sendfile on;
  keepalive_requests 1000;
  server { listen 127.0.0.1:$http_port; root $work/www; }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $work/tls/srv.pem;
    ssl_certificate_key $work/tls/srv.key;
    root $work/www;
  }
}
CONF
  chmod -R a+rX "$work/www"
  nginx -c "$work/nginx.conf" -e "$work/error.log"
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break; sleep 0.025; done
  http=http://127.0.0.1:$http_port
  https=https://127.0.0.1:$https_port
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
