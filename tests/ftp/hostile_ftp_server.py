# A tiny FTP server whose listings are hostile: names with "/", "..", NUL, and a folder that
# contains itself for ever. Every file it serves holds "data". Prints its port, serves until killed.
import socket
import sys
import threading


def listing(path):
    if path.rstrip("/").endswith("loop") or "/loop/" in path:
        return [b"drwxr-xr-x 2 u g 0 Jan 01 2024 loop"]
    return [
        b"-rw-r--r-- 1 u g 4 Jan 01 2024 ../x",
        b"-rw-r--r-- 1 u g 4 Jan 01 2024 a/b",
        b"-rw-r--r-- 1 u g 4 Jan 01 2024 nul\x00name",
        b"-rw-r--r-- 1 u g 4 Jan 01 2024 ..",
        b"-rw-r--r-- 1 u g 4 Jan 01 2024 back\\slash",
        b"lrwxrwxrwx 1 u g 1 Jan 01 2024 up -> /",
        b"drwxr-xr-x 2 u g 0 Jan 01 2024 loop",
        b"-rw-r--r-- 1 u g 4 Jan 01 2024 ok.txt",
    ]


def serve(conn):
    cwd = "/"
    pasv = None
    f = conn.makefile("rb")

    def send(line):
        conn.sendall(line.encode() + b"\r\n")

    send("220 hostile")
    while True:
        raw = f.readline()
        if not raw:
            break
        line = raw.decode("latin-1").rstrip("\r\n")
        cmd, _, arg = line.partition(" ")
        cmd = cmd.upper()
        if cmd == "USER":
            send("331 password")
        elif cmd == "PASS":
            send("230 ok")
        elif cmd == "PWD":
            send('257 "%s"' % cwd)
        elif cmd == "CWD":
            cwd = arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg
            send("250 ok")
        elif cmd == "TYPE":
            send("200 ok")
        elif cmd == "EPSV":
            pasv = socket.socket()
            pasv.bind(("127.0.0.1", 0))
            pasv.listen(1)
            send("229 Entering (|||%d|)" % pasv.getsockname()[1])
        elif cmd == "PASV":
            pasv = socket.socket()
            pasv.bind(("127.0.0.1", 0))
            pasv.listen(1)
            p = pasv.getsockname()[1]
            send("227 Entering (127,0,0,1,%d,%d)" % (p >> 8, p & 255))
        elif cmd in ("LIST", "MLSD", "RETR", "SIZE", "MDTM", "REST"):
            if cmd == "MLSD":
                send("500 unknown")
                continue
            if cmd == "SIZE":
                send("213 4")
                continue
            if cmd in ("MDTM", "REST"):
                send("550 no")
                continue
            data, _ = pasv.accept()
            send("150 here")
            if cmd == "LIST":
                data.sendall(b"\r\n".join(listing(cwd)) + b"\r\n")
            else:
                data.sendall(b"data")
            data.close()
            pasv.close()
            send("226 done")
        elif cmd == "QUIT":
            send("221 bye")
            break
        else:
            send("502 no")
    conn.close()


srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
