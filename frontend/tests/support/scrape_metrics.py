#!/usr/bin/env python3
"""Fetches one URL on loopback and prints what came back as one JSON object.

   scrape_metrics.py URL        status, content type and body; for a 200 answer whose
                                content type is the exposition format, also every
                                family's type and every sample, read by the reference
                                parser of the Prometheus client library
   scrape_metrics.py -          the same parse of the text on standard input
"""
import json
import sys
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def parse(text):
    families = {}
    samples = []
    for family in text_string_to_metric_families(text):
        families[family.name] = family.type
        for s in family.samples:
            samples.append({"name": s.name, "labels": s.labels, "value": s.value})
    return {"families": families, "samples": samples}


def main():
    if sys.argv[1] == "-":
        print(json.dumps(parse(sys.stdin.read())))
        return 0
    try:
        with urllib.request.urlopen(sys.argv[1], timeout=10) as reply:
            status, ctype, body = reply.status, reply.headers.get("Content-Type", ""), reply.read()
    except urllib.error.HTTPError as e:
        status, ctype, body = e.code, e.headers.get("Content-Type", ""), e.read()
    result = {"status": status, "content_type": ctype, "body": body.decode("utf-8")}
    if status == 200 and ctype.startswith("text/plain; version=0.0.4"):
        result.update(parse(result["body"]))
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
