# Test FTP server on 127.0.0.1: python3 ftp_server.py ROOT [USER PASSWORD]
# Prints the port it listens on, then serves until killed or until its parent process ends (at
# most an hour). Used by the FTP tests and benchmarks. With VEXLO_FTP_LOG_COMMANDS=1 in its
# environment it also prints every command line it receives (passwords as "PASS ****"), one per
# line, with the bytes below 0x20 and above 0x7E written as \xNN. With VEXLO_FTP_RATE=N its data
# connections carry at most N bytes a second each way (a slow server).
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
