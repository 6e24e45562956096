#!/usr/bin/env python3
"""Mail server for the mail tests: SMTP over implicit TLS with AUTH PLAIN, on aiosmtpd.

Listens on 127.0.0.1 on a port of the system's choice and prints "PORT <n>"; then prints one line
"MAIL <json>" for every mail it accepts (envelope sender, recipients, login and the content in
Base64, after the server has undone the dot-stuffing).
"""
import argparse
import asyncio
import base64
import json
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, refused):
        self.refused = set(refused)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode("utf-8") if session.auth_data else None
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "login": login,
            "data": base64.b64encode(envelope.original_content).decode("ascii"),
        }
        print("MAIL " + json.dumps(record), flush=True)
        return "250 2.0.0 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--refuse", action="append", default=[], help="recipient to refuse")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    user = args.user.encode("utf-8")
    password = args.password.encode("utf-8")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    # The whole connection is TLS from its first byte, which aiosmtpd does not see by itself.
    warnings.simplefilter("ignore")
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(Handler(args.refuse), hostname="mail.torv.test", decode_data=False,
                    authenticator=authenticator, auth_required=True, auth_require_tls=False, loop=loop)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0, ssl=context))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
