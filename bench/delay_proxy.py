#!/usr/bin/env python3
"""TCP relay that makes 127.0.0.1 look like a distant host.

  python3 delay_proxy.py --target PORT --port-file F --connections-file C
                         [--delay-ms 10] [--slow-start] [--mss 1448]
                         [--initial-window 10] [--max-window BYTES]

Listens on 127.0.0.1 (port written to F once it listens) and relays every
connection to 127.0.0.1:PORT byte for byte (TLS passes through untouched).
Each byte reaches the other side `--delay-ms` after it was sent, in both
directions: a round trip costs twice that.

--slow-start models TCP's congestion window per connection and direction:
a new connection may send `--initial-window` segments of `--mss` bytes in
its first round trip; every round trip in which the window was filled
doubles it (up to --max-window); a direction idle for longer than the
retransmission time-out (200 ms + one round trip) starts again from the
initial window, as Linux does after idle. The relay between the two real
sockets is loopback-fast; only this model and the delay slow it down.

One line per accepted connection ("open N") is appended to C, so a caller
counts the connections of a run by the lines added.
"""

import argparse
import asyncio
import collections
import os
import signal
import sys

READ_SIZE = 64 * 1024


class Window:
    """The congestion window of one direction of one connection."""

    def __init__(self, args, rtt):
        self.enabled = args.slow_start
        self.initial = args.initial_window * args.mss
        self.maximum = args.max_window
        self.rtt = rtt
        self.rto = 0.2 + rtt
        self.size = self.initial
        self.round_start = None
        self.sent_in_round = 0
        self.last_send = None

    async def admit(self, length, loop):
        """Waits until `length` bytes may leave; returns when they do."""
        if not self.enabled:
            return
        now = loop.time()
        if self.last_send is not None and now - self.last_send > self.rto:
            self.size = self.initial
            self.round_start = None
        while length > 0:
            now = loop.time()
            if self.round_start is None or now >= self.round_start + self.rtt:
                # A round that ended without filling the window leaves it.
                self.round_start = now
                self.sent_in_round = 0
            room = self.size - self.sent_in_round
            if room <= 0:
                await asyncio.sleep(self.round_start + self.rtt - now)
                self.round_start += self.rtt
                self.sent_in_round = 0
                self.size = min(self.size * 2, self.maximum)
                continue
            take = min(room, length)
            self.sent_in_round += take
            length -= take
        self.last_send = loop.time()


async def relay(reader, writer, delay, window, not_before=0.0):
    """Copies one direction: read, wait for the window, deliver `delay` later
    (and not before `not_before`)."""
    loop = asyncio.get_running_loop()
    queue = collections.deque()
    arrived = asyncio.Event()
    done = False

    async def deliver():
        while True:
            while not queue:
                if done:
                    return
                arrived.clear()
                await arrived.wait()
            due, data = queue.popleft()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(READ_SIZE)
            if not data:
                break
            await window.admit(len(data), loop)
            queue.append((max(loop.time() + delay, not_before), data))
            arrived.set()
        queue.append((loop.time() + delay, None))
    except (ConnectionError, OSError):
        # A reset travels on at once: the peer sees the connection break.
        writer.transport.abort()
    finally:
        done = True
        arrived.set()
    try:
        await sender
    except (ConnectionError, OSError):
        reader_transport = getattr(reader, "_transport", None)
        if reader_transport is not None:
            reader_transport.abort()


class Relay:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.delay = args.delay_ms / 1000.0

    async def handle(self, client_reader, client_writer):
        self.count += 1
        with open(self.args.connections_file, "a") as f:
            f.write("open %d\n" % self.count)
        try:
            server_reader, server_writer = await asyncio.open_connection(
                "127.0.0.1", self.args.target)
        except OSError:
            client_writer.transport.abort()
            return
        rtt = 2 * self.delay
        # The client's connect returned at once; a real one costs a round
        # trip (SYN, SYN-ACK) before its first byte leaves.
        opened = asyncio.get_running_loop().time()
        up = relay(client_reader, server_writer, self.delay,
                   Window(self.args, rtt), opened + rtt + self.delay)
        down = relay(server_reader, client_writer, self.delay,
                     Window(self.args, rtt))
        await asyncio.gather(up, down, return_exceptions=True)
        for w in (client_writer, server_writer):
            w.close()


async def serve(args):
    relay_server = Relay(args)
    server = await asyncio.start_server(relay_server.handle, "127.0.0.1",
                                        args.port)
    port = server.sockets[0].getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, args.port_file)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--connections-file", required=True)
    ap.add_argument("--delay-ms", type=float, default=10.0)
    ap.add_argument("--slow-start", action="store_true")
    ap.add_argument("--mss", type=int, default=1448)
    ap.add_argument("--initial-window", type=int, default=10)
    ap.add_argument("--max-window", type=int, default=64 << 20)
    args = ap.parse_args(argv)
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
