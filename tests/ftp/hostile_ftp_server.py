# A tiny FTP server whose listings and transfers are hostile. Prints its port, serves until its
# parent process ends (or at most ten minutes).
#   /          names with "/", "..", NUL, and a folder "loop" that contains itself for ever
#   /tree/...  every folder holds two folders, without end
#   /dup/      the same folder name twice in one listing
#   /twice/    the same file name twice in one listing (and one file once)
#   /links/... MLSD with "unique" facts: the folder "back" is the same folder again (a link loop)
#   /sizes/    files that send more or fewer bytes than announced ("150 ... (N bytes)") or listed
#   /stall/    big.bin announces 64 MiB, sends 4 MiB, then nothing until the client hangs up
#   /endless/  a listing that never ends: 100 lines a second until the client hangs up
#   /million/  a listing of 1,000,000 files
#   /deadport/ passive replies name a port whose connections are never taken (its queue is full)
#   /longN/    plain.txt, a file whose name is N bytes long, z.txt
# Every other file it serves holds "data". A user named "pwdcr", "pwdlf" or "pwdnul" is told by PWD
# that its working folder is "/../../etc<CR, LF or NUL>/x"; "pwdutf", "pwddel" and "pwdc1" put
# there a byte that is not UTF-8 (0xFF), DEL (0x7F) or the control U+0085 (0xC2 0x85). With VEXLO_FTP_LOG_COMMANDS=1 in its
# environment it prints every command line it receives after its port, one per line, with the
# bytes below 0x20 and above 0x7E written as \xNN (a line ends at LF only).
import os
import re
import select
import socket
import sys
import threading
import time

LIFETIME = 600
STALL_SIZE = 64 * 1024 * 1024
STALL_SENT = 4 * 1024 * 1024

# name -> (size in the listing, size announced in the 150 reply or None, bytes sent)
SIZES = {
    "long.bin": (4, 4, b"data and more than announced"),
    "short.bin": (100, 100, b"data"),
    "quiet.bin": (4, None, b"data beyond the listed size"),
    "exact.bin": (4, 4, b"data"),
}


LOG_COMMANDS = os.environ.get("VEXLO_FTP_LOG_COMMANDS") == "1"
LOG_LOCK = threading.Lock()
LYING_PWD = {"pwdcr": b"\r", "pwdlf": b"\n", "pwdnul": b"\x00", "pwdutf": b"\xff", "pwddel": b"\x7f",
             "pwdc1": b"\xc2\x85"}


def log_command(raw):
    if not LOG_COMMANDS:
        return
    text = raw[:-2] if raw.endswith(b"\r\n") else raw[:-1] if raw.endswith(b"\n") else raw
    if text[:5].upper() == b"PASS ":
        text = b"PASS ****"
    with LOG_LOCK:
        print("".join(chr(b) if 0x20 <= b <= 0x7E else "\\x%02x" % b for b in text), flush=True)


def watchdog():
    # Started by a process that is already gone: nobody will stop this one.
    parent = os.getppid()
    start = time.monotonic()
    while parent != 1 and os.getppid() == parent and time.monotonic() - start < LIFETIME:
        time.sleep(0.5)
    os._exit(0)


def unix(kind, size, name):
    mode = {"d": b"drwxr-xr-x", "l": b"lrwxrwxrwx", "-": b"-rw-r--r--"}[kind]
    return mode + b" 1 u g %d Jan 01 2024 " % size + name


def listing(path):
    if path.startswith("/tree"):
        return [unix("d", 0, b"a"), unix("d", 0, b"b")]
    if path.startswith("/twice"):
        return [unix("-", 4, b"same.txt"), unix("-", 4, b"one.txt"), unix("-", 4, b"same.txt")]
    if path.startswith("/dup"):
        return [unix("d", 0, b"twin"), unix("-", 4, b"f.txt"), unix("d", 0, b"twin")]
    if path.startswith("/sizes"):
        return [unix("-", v[0], k.encode()) for k, v in SIZES.items()]
    if path.startswith("/stall"):
        return [unix("-", STALL_SIZE, b"big.bin")]
    long_name = re.match(r"/long(\d+)", path)
    if long_name:
        n = int(long_name.group(1))
        return [unix("-", 4, b"plain.txt"), unix("-", 4, b"n" * n), unix("-", 4, b"z.txt")]
    if path.rstrip("/").endswith("loop") or "/loop/" in path:
        return [unix("d", 0, b"loop")]
    return [
        unix("-", 4, b"../x"),
        unix("-", 4, b"a/b"),
        unix("-", 4, b"nul\x00name"),
        unix("-", 4, b".."),
        unix("-", 4, b"back\\slash"),
        unix("l", 1, b"up -> /"),
        unix("d", 0, b"loop"),
        unix("-", 4, b"ok.txt"),
    ]


def mlsd(path):
    # Every folder below /links is the same folder: "back" leads to it again.
    return [
        b"type=cdir;unique=L1; .",
        b"type=dir;unique=L1;modify=20240101000000; back",
        b"type=file;size=4;unique=F1;modify=20240101000000; f.txt",
    ]


def endless(data):
    # 100 lines a second, until the client closes the data connection (or the server's lifetime).
    n = 0
    try:
        while True:
            lines = b"".join(unix("-", 4, b"endless%08d.txt" % (n + i)) + b"\r\n" for i in range(10))
            data.sendall(lines)
            n += 10
            time.sleep(0.1)
    except OSError:
        return


def million(data):
    for start in range(0, 1000000, 10000):
        data.sendall(b"".join(unix("-", 4, b"m%07d.txt" % i) + b"\r\n" for i in range(start, start + 10000)))


def dead_port():
    # A listening socket whose one place in the queue is taken: further connections wait, unanswered.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(0)
    fillers = []
    for _ in range(3):
        f = socket.socket()
        f.setblocking(False)
        try:
            f.connect(s.getsockname())
        except OSError:
            pass
        fillers.append(f)
    return s, fillers


def stall(data):
    # Sends a part, then waits (bounded) until the client closes the data connection.
    block = b"s" * 65536
    sent = 0
    try:
        while sent < STALL_SENT:
            data.sendall(block)
            sent += len(block)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([data], [], [], 0.5)
            if ready and not data.recv(4096):
                return False
        return True
    except OSError:
        return False


def serve(conn):
    cwd = "/"
    lie = None
    pasv = None
    dead = []
    f = conn.makefile("rb")

    def send(line):
        conn.sendall(line.encode() + b"\r\n")

    def full(arg):
        return arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg

    send("220 hostile")
    while True:
        raw = f.readline()
        if not raw:
            break
        log_command(raw)
        line = raw.decode("latin-1").rstrip("\r\n")
        cmd, _, arg = line.partition(" ")
        cmd = cmd.upper()
        if cmd == "USER":
            lie = LYING_PWD.get(arg)
            send("331 password")
        elif cmd == "PASS":
            send("230 ok")
        elif cmd == "PWD" and lie is not None:
            conn.sendall(b'257 "/../../etc' + lie + b'/x"\r\n')
        elif cmd == "PWD":
            send('257 "%s"' % cwd)
        elif cmd == "CWD":
            cwd = full(arg)
            send("250 ok")
        elif cmd == "TYPE":
            send("200 ok")
        elif cmd in ("EPSV", "PASV") and cwd.startswith("/deadport"):
            s, fillers = dead_port()
            dead.append((s, fillers))
            p = s.getsockname()[1]
            if cmd == "EPSV":
                send("229 Entering (|||%d|)" % p)
            else:
                send("227 Entering (127,0,0,1,%d,%d)" % (p >> 8, p & 255))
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
            if cmd == "MLSD" and not cwd.startswith("/links"):
                send("500 unknown")
                continue
            if cmd == "SIZE":
                send("213 4")
                continue
            if cmd in ("MDTM", "REST"):
                send("550 no")
                continue
            data, _ = pasv.accept()
            name = full(arg).rsplit("/", 1)[-1]
            if cmd == "LIST" and cwd.startswith("/endless"):
                send("150 here")
                endless(data)
            elif cmd == "LIST" and cwd.startswith("/million"):
                send("150 here")
                million(data)
            elif cmd == "LIST":
                send("150 here")
                data.sendall(b"\r\n".join(listing(cwd)) + b"\r\n")
            elif cmd == "MLSD":
                send("150 here")
                data.sendall(b"\r\n".join(mlsd(cwd)) + b"\r\n")
            elif cwd.startswith("/stall"):
                send("150 Opening BINARY mode data connection for %s (%d bytes)" % (name, STALL_SIZE))
                stall(data)
                data.close()
                pasv.close()
                send("426 Connection closed; transfer aborted")
                continue
            elif cwd.startswith("/sizes") and name in SIZES:
                listed, announced, body = SIZES[name]
                if announced is None:
                    send("150 here")
                else:
                    send("150 Opening BINARY mode data connection for %s (%d bytes)" % (name, announced))
                data.sendall(body)
            else:
                send("150 here")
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


threading.Thread(target=watchdog, daemon=True).start()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
