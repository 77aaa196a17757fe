#!/usr/bin/env python3
"""Reads CTest's JUnit file of the sanitizer run. Prints the names of the failed tests whose
only fault is a crash of LeakSanitizer's own tracer after the test passed, one per line;
exits 1 when any other test failed (those stand as failures)."""
import sys
import xml.etree.ElementTree as ET

TRACER = 'LeakSanitizer has encountered a fatal error'
FINDINGS = ('ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error:', 'SUMMARY:')

def main(path):
    other = False
    for case in ET.parse(path).getroot().iter('testcase'):
        if case.get('status') != 'fail':
            continue
        out = case.findtext('system-out') or ''
        crashed_after_pass = ('[  PASSED  ]' in out and '[  FAILED  ]' not in out and TRACER in out and
                              not any(f in out for f in FINDINGS))
        if crashed_after_pass:
            print(case.get('name'))
        else:
            other = True
    return 1 if other else 0

if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
