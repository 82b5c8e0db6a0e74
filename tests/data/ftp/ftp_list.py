"""Writes the raw answer of an FTP server to LIST, byte for byte.

Usage: ftp_list.py PORT [PATH]
"""
import ftplib
import sys

ftp = ftplib.FTP()
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=20)
ftp.login()
command = "LIST" if len(sys.argv) < 3 else "LIST " + sys.argv[2]
ftp.retrbinary(command, sys.stdout.buffer.write)
ftp.quit()
