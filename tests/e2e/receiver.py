#!/usr/bin/env python3
"""A one-shot HTTP upload receiver on 127.0.0.1.

Writes the port it listens on to PORT_FILE, then stores the body of every POST
it receives (the raw multipart form) in BODY_DIR/upload-N.bin, answers 200
"received", and exits after STOP_AFTER seconds without a request.
"""
import http.server
import os
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    count = 0

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        Handler.count += 1
        path = os.path.join(self.server.body_dir, f"upload-{Handler.count}.bin")
        with open(path + ".part", "wb") as f:
            f.write(self.headers.get("Content-Type", "").encode() + b"\n" + body)
        os.rename(path + ".part", path)
        reply = b"received"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    port_file, body_dir, stop_after = sys.argv[1], sys.argv[2], float(sys.argv[3])
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.body_dir = body_dir
    timer = threading.Timer(stop_after, server.shutdown)
    timer.daemon = True
    timer.start()
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
