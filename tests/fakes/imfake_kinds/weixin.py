"""Weixin iLink bot API: sendmessage (ret 0). getupdates answers come from /__im/respond; without
one queued it is held briefly and answered empty, as a long poll with nothing new is."""

import time


def http(fake, req):
    path = req["path"]
    if path == "/ilink/bot/sendmessage":
        return {"json": {"ret": 0}}
    if path == "/ilink/bot/getupdates":
        time.sleep(0.2)
        return {"json": {"ret": 0, "msgs": []}}
    return None
