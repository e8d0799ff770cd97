"""WPS Xiezuo open platform: the client-credentials token ("wps-t") and message send."""


def http(fake, req):
    path = req["path"]
    if path == "/oauth2/token":
        return {"json": {"access_token": "wps-t", "expires_in": 7200}}
    if path == "/kopen/woa/v1/messages/send":
        return {"json": {"code": 0}}
    return None
