"""An administrator's first session in the real window, driven through the page's own controls.

Carol, an administrator of the directory, signs in through the wizard against the fake Zuvo
server; the Admin tab appears. She signs the console out and back in as the server's
administrator "admin" from the console's own card: the Admin tab stays (the role and the token's
expiry survive the console's sign-in). In Users she provisions a new person on the extension
"Suggest" offers; the person is then on the server with that extension and in the People tab.
Screenshots of the sign-in card, the Users tab and People are kept (ZUVO_ARTIFACTS_DIR) and
checked.
Run inside tests/support/with-desktop.sh.
Usage: e2e_admin_test.py <program>
"""

import json
import os
import shutil
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sip_window_test as sip  # noqa: E402
from desktop_services import DesktopServices  # noqa: E402
from e2e_calling_test import ARTIFACTS, ZuvoServer, keep_logs_if, report_failure, start_program, wizard_sign_in  # noqa: E402
from window_test import wait_for  # noqa: E402

ADMIN_URI = "sip:carol@zuvo.test"
ADMIN_PASSWORD = "carol-pass"
NEW_PERSON = "Frank Field"


def server_get(server, path):
    token = server.post("/v1/admin/login", {"username": "admin", "password": "admin"})["token"]
    req = urllib.request.Request(server.url + path, headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req, timeout=10) as resp:
        return json.loads(resp.read())


def wizard_sign_in_as_administrator(page, server):
    wizard_sign_in(page, server.url, ADMIN_URI, ADMIN_PASSWORD)
    page.click(page.button("Start Using Zuvo"))
    page.click(page.find('[data-tab="admin"]'))
    page.find('[data-screen="AdminPanel"]')


def console_sign_in_keeps_the_admin_tab(page):
    page.click(page.button("Sign out"))
    page.find('[data-screen="AdminSignIn"]')
    wait_for(lambda: not page.present('[data-tab="admin"]'), 5, "the Admin tab to go with the sign-out")
    page.type_into('input[aria-label="Password"]', "admin")
    page.screenshot("admin-sign-in", ["Sign in to manage backend resources.", "Server URL", "admin"])
    page.click(page.button("Sign in"))
    page.find('[data-screen="AdminPanel"]')
    wait_for(lambda: "Admin session started" in page.text(), 10, "the session toast")
    wait_for(lambda: page.present('[data-tab="admin"]'), 5, "the Admin tab after the console's sign-in")
    wait_for(lambda: page.wd.run("return document.querySelector('[data-stat=\"Users\"] > div').textContent;") == "3",
             10, "the snapshot's user count")


def provision_on_a_suggested_extension(page, server):
    page.click(page.find('[data-admin-tab="users"]'))
    page.type_into('input[aria-label="Display name"]', NEW_PERSON)
    page.type_into('input[aria-label="Password"]', "frank-pass")
    page.click(page.button("Suggest"))
    wait_for(lambda: page.wd.run("return document.querySelector('input[aria-label=\"Extension number\"]').value;")
             == "1001", 5, "the suggested extension")
    page.type_into('input[aria-label="SIP domain"]', "zuvo.test")
    page.click(page.button("Provision"))
    wait_for(lambda: "User provisioned" in page.text(), 10, "the provisioning toast")
    wait_for(lambda: NEW_PERSON in page.text(), 10, "the new person in the users table")
    page.screenshot("admin-users", ["Quick Provision", NEW_PERSON, "1001"])
    users = [u for u in server_get(server, "/v1/users") if u["display_name"] == NEW_PERSON]
    assert len(users) == 1 and users[0]["sip_uri"] == "sip:1001@zuvo.test", users
    exts = server_get(server, "/v1/extensions")
    assert [(e["extension"], e["user_id"]) for e in exts] == [("1001", users[0]["id"])], exts


def the_person_is_in_people(page):
    page.click(page.find('[data-tab="people"]'))
    page.find('[data-screen="PeopleView"]')
    wait_for(lambda: NEW_PERSON in page.text(), 10, "the new person in the People tab")
    page.screenshot("admin-people", ["People", NEW_PERSON])


def main():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    services = DesktopServices()  # noqa: F841 - the tray and notification services must exist
    server = ZuvoServer()
    wd = None
    failed = None
    try:
        wd, page = start_program()
        for name, step in [
            ("an administrator signs in through the wizard", lambda: wizard_sign_in_as_administrator(page, server)),
            ("the console's own sign-in keeps the Admin tab", lambda: console_sign_in_keeps_the_admin_tab(page)),
            ("a person is provisioned on a suggested extension", lambda: provision_on_a_suggested_extension(page, server)),
            ("the new person is in the People tab", lambda: the_person_is_in_people(page)),
        ]:
            step()
            print(f"[ OK ] {name}", flush=True)
        assert sip.errors_on_page(wd) == [], sip.errors_on_page(wd)
    except Exception:  # noqa: BLE001 - each step needs the one before it
        failed = report_failure(wd)
    finally:
        if wd:
            wd.close()
        server.stop()
        keep_logs_if(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
