# Test FTP server on 127.0.0.1: python3 ftp_server.py ROOT [USER PASSWORD]
# Prints the port it listens on, then serves until killed or until its parent process ends (at
# most an hour). Used by the FTP tests and benchmarks.
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root = sys.argv[1]
user = sys.argv[2] if len(sys.argv) > 2 else "user"
password = sys.argv[3] if len(sys.argv) > 3 else "secret"
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
authorizer.add_anonymous(root)


class Handler(FTPHandler):
    pass


Handler.authorizer = authorizer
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
