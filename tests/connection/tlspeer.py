#!/usr/bin/env python3
"""A TLS peer for the tests, on 127.0.0.1 only. Prints what it saw, one fact a line."""
import socket
import ssl
import sys
import time


def say(*parts):
    print(*parts, flush=True)


def client_context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if args.get("alpn"):
        ctx.set_alpn_protocols(args["alpn"].split(","))
    if args.get("cert"):
        ctx.load_cert_chain(args["cert"], args["key"])
    return ctx


def read_until(sock, marker):
    data = b""
    while marker not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def finish(tls):
    """Reads to the end and says how the peer closed."""
    try:
        while True:
            chunk = tls.recv(4096)
            if not chunk:
                say("CLOSE clean")
                return
            say("DATA", chunk.decode("latin-1").strip())
    except ssl.SSLEOFError:
        say("CLOSE ragged")
    except (ConnectionResetError, ssl.SSLError) as e:
        say("CLOSE error", e)


def accept_one():
    """Listens on a port of the system's choice, says which, and takes one connection."""
    server = socket.create_server(("127.0.0.1", 0))
    say("PORT", server.getsockname()[1])
    conn, _ = server.accept()
    conn.settimeout(20)
    return conn


def answer_over_tls(conn, args, prefix):
    """The server handshake on conn, then one line read and answered with prefix."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args["cert"], args["key"])
    tls = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
    say("VERSION", tls.version())
    line = read_until(tls, b"\n")
    say("GOT", line.decode("latin-1").strip())
    tls.sendall(prefix + line)
    finish(tls)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    args = dict(a.split("=", 1) for a in sys.argv[3:])
    if mode == "client":
        raw = socket.create_connection(("127.0.0.1", port), timeout=20)
        tls = client_context(args).wrap_socket(raw, server_hostname="localhost",
                                                suppress_ragged_eofs=False)
        say("ALPN", tls.selected_alpn_protocol())
        say("VERSION", tls.version())
        tls.sendall(args.get("send", "ping").encode() + b"\n")
        if args.get("end") == "notify":
            # close_notify first, then the TCP close
            tls.unwrap().close()
            say("CLOSED notify")
        elif args.get("end") == "cut":
            tls.close()
            say("CLOSED cut")
        else:
            finish(tls)
    elif mode == "starttls-client":
        raw = socket.create_connection(("127.0.0.1", port), timeout=20)
        raw.sendall(b"STARTTLS\r\n")
        say("PLAIN", read_until(raw, b"\r\n").decode("latin-1").strip())
        tls = client_context(args).wrap_socket(raw, server_hostname="localhost",
                                                suppress_ragged_eofs=False)
        say("VERSION", tls.version())
        tls.sendall(b"secret words\n")
        finish(tls)
    elif mode == "starttls-pipelined":
        # Sends a command and its hello in one segment, as a pipelining client does.
        raw = socket.create_connection(("127.0.0.1", port), timeout=20)
        raw.sendall(b"STARTTLS\r\n")
        say("PLAIN", read_until(raw, b"\r\n").decode("latin-1").strip())
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = client_context(args).wrap_bio(incoming, outgoing, server_hostname="localhost")
        before = args.get("before", "").replace("\\r\\n", "\r\n").encode()
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pending = outgoing.read()
                if pending:
                    raw.sendall(before + pending)
                    before = b""
                data = raw.recv(65536)
                if not data:
                    say("CLOSE during handshake")
                    return
                incoming.write(data)
        say("VERSION", tls.version())
        tls.write(b"secret words\n")
        raw.sendall(outgoing.read())
        while raw.recv(65536):
            pass
        say("CLOSE")
    elif mode == "starttls-server":
        conn = accept_one()
        say("PLAIN", read_until(conn, b"\r\n").decode("latin-1").strip())
        conn.sendall(b"220 go ahead\r\n")
        answer_over_tls(conn, args, b"echo ")
    elif mode == "smtp-server":
        # Offers STARTTLS, and answers it only once a line comes on standard input.
        conn = accept_one()
        conn.sendall(b"220 peer ESMTP\r\n")
        say("PLAIN", read_until(conn, b"\r\n").decode("latin-1").strip())
        conn.sendall(b"250-peer\r\n250 STARTTLS\r\n")
        say("PLAIN", read_until(conn, b"\r\n").decode("latin-1").strip())
        sys.stdin.readline()
        conn.sendall(b"220 go ahead\r\n")
        answer_over_tls(conn, args, b"250 got ")
    elif mode == "halfclose-server":
        # Reads to the client's end of TLS, then answers and closes: an answer TLS 1.3 lets
        # one side send after the other has ended its own way.
        conn = accept_one()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args["cert"], args["key"])
        if args.get("version") == "1.2":
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        tls = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
        say("VERSION", tls.version())
        got = b""
        try:
            while True:
                chunk = tls.recv(4096)
                if not chunk:
                    say("END clean")
                    break
                got += chunk
        except ssl.SSLEOFError:
            say("END ragged")
        say("GOT", got.decode("latin-1").strip())
        time.sleep(float(args.get("delay", "0")))
        try:
            tls.sendall(b"reply to " + got)
            say("SENT")
            tls.unwrap().close()
            say("CLOSED notify")
        except (OSError, ssl.SSLError) as e:
            say("SEND failed", e)
    elif mode == "count-server":
        # Holds off reading so that a big send backs up, then counts all of it.
        conn = accept_one()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args["cert"], args["key"])
        tls = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
        say("VERSION", tls.version())
        time.sleep(float(args.get("hold", "0")))
        count = 0
        try:
            while True:
                chunk = tls.recv(1 << 20)
                if not chunk:
                    say("COUNT", count)
                    say("CLOSE clean")
                    break
                count += len(chunk)
        except ssl.SSLEOFError:
            say("COUNT", count)
            say("CLOSE ragged")
        except (ConnectionResetError, ssl.SSLError) as e:
            say("COUNT", count)
            say("CLOSE error", e)


main()
