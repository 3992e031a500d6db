"""Stand-in service that starts and then does nothing: no heartbeat."""
import time


class Dienst:
    def eigene_adresse(self):
        return "unbenutzt"


def main():
    while True:
        time.sleep(1)
