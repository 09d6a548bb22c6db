# Test FTP server on 127.0.0.1: python3 ftp_server.py ROOT [USER PASSWORD]
# Prints the port it listens on, then serves until killed or until its parent process ends (at
# most an hour). Used by the FTP tests and benchmarks. With VEXLO_FTP_LOG_COMMANDS=1 in its
# environment it also prints every command line it receives (passwords as "PASS ****"), one per
# line, with the bytes below 0x20 and above 0x7E written as \xNN. With VEXLO_FTP_RATE=N its data
# connections carry at most N bytes a second each way (a slow server). VEXLO_FTP_LISTING=nosize:
# MLSD and MLST leave out the size fact (RFC 3659 lets a server choose its facts);
# VEXLO_FTP_LISTING=unsized: no MLSD or MLST, and every LIST line gives "?" for a file's size.
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root = sys.argv[1]
user = sys.argv[2] if len(sys.argv) > 2 else "user"
password = sys.argv[3] if len(sys.argv) > 3 else "secret"
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
# Anonymous may write too: the servers of upload areas let it, and tests show what it could do.
authorizer.add_anonymous(root, perm="elradfmwMT")


LOG_COMMANDS = os.environ.get("VEXLO_FTP_LOG_COMMANDS") == "1"


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if LOG_COMMANDS:
            shown = "PASS ****" if cmd == "PASS" else line
            print("".join(c if " " <= c <= "~" else "\\x%02x" % ord(c) for c in shown), flush=True)
        super().pre_process_command(line, cmd, arg)


LISTING = os.environ.get("VEXLO_FTP_LISTING", "")
if LISTING == "nosize":
    _init = Handler.__init__

    def _without_size(self, *args, **kwargs):
        _init(self, *args, **kwargs)
        self._current_facts = [f for f in self._current_facts if f != "size"]
        self._available_facts = [f for f in self._available_facts if f != "size"]

    Handler.__init__ = _without_size
elif LISTING == "unsized":
    from pyftpdlib.filesystems import AbstractedFS

    def _no_machine_listing(self, path):
        self.respond("500 Command not understood.")

    Handler.ftp_MLSD = _no_machine_listing
    Handler.ftp_MLST = _no_machine_listing

    class UnsizedFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for line in super().format_list(basedir, listing, ignore_err):
                fields = line.split(None, 8)
                if line.startswith(b"-") and len(fields) == 9:
                    line = b" ".join(fields[:4] + [b"?"] + fields[5:])
                yield line

    Handler.abstracted_fs = UnsizedFS

Handler.authorizer = authorizer
RATE = int(os.environ.get("VEXLO_FTP_RATE", "0"))
if RATE > 0:
    class Throttled(ThrottledDTPHandler):
        read_limit = RATE
        write_limit = RATE
    Handler.dtp_handler = Throttled
Handler.banner = "test server ready"
server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons = 64


def watchdog():
    # Started by a process that is already gone: nobody will stop this one.
    parent = os.getppid()
    start = time.monotonic()
    while parent != 1 and os.getppid() == parent and time.monotonic() - start < 3600:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=watchdog, daemon=True).start()
print(server.address[1], flush=True)
server.serve_forever()
