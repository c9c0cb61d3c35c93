"""Serves a folder on loopback and stands as the browser's proxy, writing down every request
each receives, with the page it comes from (its Referer): what a page asks for, from the
folder and from anywhere else.

Usage: serve.py FOLDER PORTS_FILE REQUESTS_FILE
Writes "<page port> <proxy port>" to PORTS_FILE once both listen; runs until killed.
"""
import http.server
import os
import socketserver
import sys
import threading

folder, ports_file, requests_file = sys.argv[1:4]
lock = threading.Lock()


def note(kind, line):
    with lock, open(requests_file, "a", encoding="utf-8") as out:
        out.write(f"{kind} {line}\n")


class Page(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def log_message(self, format, *args):
        pass

    def send_head(self):
        note("page", f"{self.path} from {self.headers.get('Referer', '-')}")
        return super().send_head()


class Proxy(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def refuse(self):
        note("proxy", f"{self.command} {self.path} from {self.headers.get('Referer', '-')}")
        self.send_error(403)

    do_GET = do_POST = do_HEAD = do_CONNECT = refuse


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


page = Server(("127.0.0.1", 0), Page)
proxy = Server(("127.0.0.1", 0), Proxy)
with open(ports_file + ".part", "w") as out:
    out.write(f"{page.server_address[1]} {proxy.server_address[1]}\n")
os.replace(ports_file + ".part", ports_file)
threading.Thread(target=proxy.serve_forever, daemon=True).start()
page.serve_forever()
