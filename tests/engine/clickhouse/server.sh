# Sourced: starts a ClickHouse server of its own in the folder $work (on loopback, at two free
# high ports, with this folder's configuration) and waits until it answers. Sets $server (its
# process, for the caller's trap to stop) and $url (its HTTP address).
here_server="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
read -r http_port tcp_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
sed -e "s|@HTTP_PORT@|$http_port|" -e "s|@TCP_PORT@|$tcp_port|" -e "s|@WORK@|$work|g" \
    "$here_server/config.xml" > "$work/config.xml"
cp "$here_server/users.xml" "$work/users.xml"
clickhouse-server --config-file="$work/config.xml" > "$work/stdout" 2>&1 &
server=$!
url="http://127.0.0.1:$http_port/"
for _ in $(seq 300); do
  curl -sf "$url?query=SELECT%201" > /dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$work/stdout" "$work/server.err.log" 2>/dev/null; exit 1; }
  sleep 0.1
done
curl -sf "$url?query=SELECT%201" > /dev/null || { echo "the ClickHouse server did not answer"; exit 1; }
