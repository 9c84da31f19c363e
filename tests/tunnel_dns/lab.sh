#!/usr/bin/env bash
# The DNS lab of tunnel_dns_test: two network namespaces joined by a veth, with real dnsmasq
# servers, a real OpenVPN server and a standalone systemd-resolved on a private system bus.
#
#   lab.sh fetch CACHE        Debian's systemd-resolved and libsystemd-shared, downloaded with
#                             apt-get and unpacked with dpkg -x into CACHE/root (once).  Exits 3
#                             when they cannot be had.
#   lab.sh up WORK ROOT       Namespaces, addresses, the "ISP" and "tunnel" dnsmasq servers, and
#                             in the client's own mount namespace a system bus and resolved.
#   lab.sh server WORK FILE   (Re)starts the OpenVPN server; FILE holds its extra lines (push...).
#   lab.sh resolved WORK ROOT (Re)starts resolved in the client namespace.
#   lab.sh reload-bus WORK    Makes the client's bus read WORK/bus.d again.
#   lab.sh down WORK          Ends every process the lab started, by the pids it wrote down,
#                             and deletes its namespaces.
#
# Every pid goes to WORK/pids/<name>; nothing is ended by name.  Addresses:
#   veth      server 198.18.0.1/24 2001:db8:1::1/64   client 198.18.0.2/24 2001:db8:1::2/64
#   "ISP"     dnsmasq on 198.18.0.1 and 2001:db8:53::1 (server loopback, reached by route)
#   tunnel    10.8.0.0/24 (server 10.8.0.1), fd00:8::/64 when IPv6 is pushed; dnsmasq on both
set -euo pipefail

cmd=${1:?command}
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

ns_names() {
  local id
  id=$(cat "$1/lab-id")
  SRV="vdns-s-$id"
  CLI="vdns-c-$id"
}

remember() { echo "$2" >"$WORK/pids/$1"; }

stop_pid() {
  local file=$WORK/pids/$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  kill -TERM "$pid" 2>/dev/null || return 0
  # Gone means reaped (by whichever process it was left to), which no event tells a shell that
  # is not its parent: a bounded poll of 5 s.
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

in_client() { nsenter -t "$(cat "$WORK/pids/holder")" -m -n -- "$@"; }

wait_for() {
  local what=$1
  shift
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "lab: $what did not come up" >&2
  return 1
}

start_resolved() {
  local root=$1
  stop_pid resolved
  # nsenter itself, not a shell function, goes to the background: it execs the program, so
  # that the pid written down is the program's.
  nsenter -t "$(cat "$WORK/pids/holder")" -m -n -- env \
    LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu/systemd" SYSTEMD_LOG_LEVEL=debug \
    SYSTEMD_LOG_TARGET=console "$root/lib/systemd/systemd-resolved" >>"$WORK/resolved.log" 2>&1 &
  remember resolved $!
  wait_for "systemd-resolved" in_client busctl --system call org.freedesktop.resolve1 /org/freedesktop/resolve1 org.freedesktop.DBus.Peer Ping
}

case $cmd in
fetch)
  CACHE=${2:?cache}
  [ -x "$CACHE/root/lib/systemd/systemd-resolved" ] && exit 0
  mkdir -p "$CACHE/debs"
  cd "$CACHE/debs"
  if ! apt-get download systemd-resolved libsystemd-shared >"$CACHE/fetch.log" 2>&1; then
    echo "lab: apt-get download failed (see $CACHE/fetch.log)" >&2
    exit 3
  fi
  rm -rf "$CACHE/root.new"
  for deb in systemd-resolved_*.deb libsystemd-shared_*.deb; do dpkg -x "$deb" "$CACHE/root.new"; done
  rm -rf "$CACHE/root"
  mv "$CACHE/root.new" "$CACHE/root"
  ;;

up)
  WORK=${2:?work}
  ROOT=${3:?root}
  mkdir -p "$WORK/pids"
  echo $$ >"$WORK/lab-id"
  ns_names "$WORK"
  ip netns add "$SRV"
  ip netns add "$CLI"
  ip link add "vs$$" netns "$SRV" type veth peer name "vc$$" netns "$CLI"
  ip -n "$SRV" link set lo up
  ip -n "$CLI" link set lo up
  ip -n "$SRV" link set "vs$$" name veth0
  ip -n "$CLI" link set "vc$$" name veth0
  ip -n "$SRV" addr add 198.18.0.1/24 dev veth0
  ip -n "$CLI" addr add 198.18.0.2/24 dev veth0
  ip -n "$SRV" -6 addr add 2001:db8:1::1/64 dev veth0 nodad
  ip -n "$CLI" -6 addr add 2001:db8:1::2/64 dev veth0 nodad
  ip -n "$SRV" -6 addr add 2001:db8:53::1/128 dev lo
  ip -n "$SRV" link set veth0 up
  ip -n "$CLI" link set veth0 up
  # The client's way out to the rest of the IPv6 world: the "ISP" router.
  ip -n "$CLI" -6 route add default via 2001:db8:1::1 dev veth0
  ip netns exec "$SRV" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
  # The tun devices OpenVPN makes later get their IPv6 addresses at once: duplicate address
  # detection would keep them tentative for a second or more, and a lookup sent meanwhile fails.
  for ns in "$SRV" "$CLI"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  done

  for server in isp tunnel; do
    if [ $server = isp ]; then answer4=192.0.2.66 answer6=2001:db8:66::66; else
      answer4=192.0.2.1 answer6=2001:db8:66::1; fi
    args=(--keep-in-foreground --no-resolv --no-hosts --no-dhcp-interface=veth0 --port=53
      --log-queries --log-facility="$WORK/$server-dns.log" --pid-file=
      --address=/probe.test/$answer4 --address=/probe.test/$answer6
      --address=/corp.test/$answer4 --address=/corp.test/$answer6 --user=root --group=root)
    if [ $server = isp ]; then
      args+=(--bind-interfaces --listen-address=198.18.0.1 --listen-address=2001:db8:53::1)
    else
      # The tunnel's addresses appear only once OpenVPN has made its device.
      args+=(--bind-dynamic --listen-address=10.8.0.1 --listen-address=fd00:8::1)
    fi
    : >"$WORK/$server-dns.log"
    ip netns exec "$SRV" dnsmasq "${args[@]}" >>"$WORK/$server-dnsmasq.out" 2>&1 &
    remember "dnsmasq-$server" $!
  done

  # A throwaway PKI, the server's fixed lines and the client's configuration (not normalised).
  pki=$WORK/pki
  mkdir -p "$pki"
  ossl() { openssl "$@" >>"$WORK/openssl.log" 2>&1; }
  ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/ca.key" \
    -out "$pki/ca.pem" -days 2 -subj /CN=velmora-dns-lab-ca
  for who in server client; do
    ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/$who.key" \
      -out "$pki/$who.csr" -subj "/CN=velmora-dns-lab-$who"
    if [ $who = server ]; then
      printf 'keyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:198.18.0.1\n' >"$pki/$who.ext"
    else
      printf 'keyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=clientAuth\n' >"$pki/$who.ext"
    fi
    ossl x509 -req -in "$pki/$who.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
      -days 2 -extfile "$pki/$who.ext" -out "$pki/$who.pem"
  done
  cat >"$WORK/server-base.conf" <<EOF
mode server
tls-server
dev tun
topology subnet
proto udp4
local 198.18.0.1
port 1194
server 10.8.0.0 255.255.255.0
ca $pki/ca.pem
cert $pki/server.pem
key $pki/server.key
dh none
keepalive 10 60
tmp-dir $WORK
verb 3
EOF
  {
    printf 'client\ndev tun\nproto udp4\nremote 198.18.0.1 1194\nnobind\nremote-cert-tls server\n'
    printf 'verb 3\n<ca>\n%s\n</ca>\n<cert>\n%s\n</cert>\n<key>\n%s\n</key>\n' \
      "$(cat "$pki/ca.pem")" "$(cat "$pki/client.pem")" "$(cat "$pki/client.key")"
  } >"$WORK/client.ovpn"

  # The client: a mount namespace of its own, held open by a sleeping process.
  ip netns exec "$CLI" unshare -m --propagation private -- sleep 1000000 &
  remember holder $!
  wait_for "the client's sleep" grep -qx sleep "/proc/$(cat "$WORK/pids/holder")/comm"
  cp /etc/passwd "$WORK/passwd"
  cp /etc/group "$WORK/group"
  grep -q '^systemd-resolve:' "$WORK/passwd" ||
    echo 'systemd-resolve:x:4953:4953:resolved of the DNS lab:/run/systemd:/usr/sbin/nologin' >>"$WORK/passwd"
  grep -q '^systemd-resolve:' "$WORK/group" || echo 'systemd-resolve:x:4953:' >>"$WORK/group"
  echo "nameserver 127.0.0.53" >"$WORK/resolv.conf"
  mkdir -p "$WORK/bus.d"
  cat >"$WORK/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>$ROOT/usr/share/dbus-1/system.d</includedir>
  <!-- The test's own policies (a refusal of resolved's calls); the bus reloads them itself. -->
  <includedir>$WORK/bus.d</includedir>
</busconfig>
EOF
  # /run/velmora is private too: the helper's tunnel of root here is this lab's alone.
  in_client sh -ec "
    mkdir -p /run/dbus
    mount -t tmpfs -o mode=0755 lab-dbus /run/dbus
    mount -t tmpfs -o mode=0755 lab-systemd /run/systemd
    mkdir -p /run/velmora
    mount -t tmpfs -o mode=0755 lab-velmora /run/velmora
    mount --bind '$WORK/passwd' /etc/passwd
    mount --bind '$WORK/group' /etc/group
    mount --bind '$WORK/resolv.conf' /etc/resolv.conf
    mkdir -p /run/systemd/resolved.conf.d
    printf '[Resolve]\nDNS=198.18.0.1\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\nDNSStubListener=yes\n' >/run/systemd/resolved.conf.d/lab.conf
  "
  nsenter -t "$(cat "$WORK/pids/holder")" -m -n -- \
    dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile >>"$WORK/dbus.log" 2>&1 &
  remember dbus $!
  wait_for "the system bus" in_client busctl --system list --no-pager
  start_resolved "$ROOT"
  ;;

resolved)
  WORK=${2:?work}
  start_resolved "${3:?root}"
  ;;

server)
  WORK=${2:?work}
  extra=${3:?extra lines}
  ns_names "$WORK"
  stop_pid openvpn-server
  cat "$WORK/server-base.conf" "$extra" >"$WORK/server.conf"
  : >"$WORK/server.log"
  ip netns exec "$SRV" openvpn --config "$WORK/server.conf" >>"$WORK/server.log" 2>&1 &
  remember openvpn-server $!
  wait_for "the OpenVPN server" grep -q "Initialization Sequence Completed" "$WORK/server.log"
  ;;

reload-bus)
  WORK=${2:?work}
  kill -HUP "$(cat "$WORK/pids/dbus")"
  ;;

down)
  WORK=${2:?work}
  [ -f "$WORK/lab-id" ] || exit 0
  ns_names "$WORK"
  for name in openvpn-server resolved dbus dnsmasq-isp dnsmasq-tunnel holder; do stop_pid "$name"; done
  ip netns del "$CLI" 2>/dev/null || true
  ip netns del "$SRV" 2>/dev/null || true
  ;;

*)
  echo "lab: unknown command $cmd" >&2
  exit 2
  ;;
esac
