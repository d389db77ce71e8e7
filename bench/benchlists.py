"""The lists the benchmarks hand to each program: a site list for pagelark, a URL list for
wget and wget2, and a config for curl, all naming the same pages and output files."""
import os
import sqlite3
import subprocess


def make_list(pagelark_sites, folder, records):
    """A folder holding a site list of (url, outfile, strip) records."""
    os.makedirs(folder, exist_ok=True)
    db = os.path.join(folder, "pagelark.mdb")
    subprocess.run([pagelark_sites, "--db", db, "init"], check=True, stdout=subprocess.DEVNULL)
    with sqlite3.connect(db) as con:
        con.executemany("INSERT INTO Sites (URL, OutFile, Append, StripHTML) VALUES (?, ?, 0, ?)",
                        [(u, o, -1 if s else 0) for u, o, s in records])
    return folder


def write_peer_lists(work, urls, outputs):
    """urls.txt for wget -i and curl.conf for curl -K, in `work`; returns their paths."""
    url_list = os.path.join(work, "urls.txt")
    with open(url_list, "w") as f:
        f.write("\n".join(urls) + "\n")
    curl_config = os.path.join(work, "curl.conf")
    with open(curl_config, "w") as f:
        for u, o in zip(urls, outputs):
            f.write(f'url = "{u}"\noutput = "{o}"\n')
    return url_list, curl_config
