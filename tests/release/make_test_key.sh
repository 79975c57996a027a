#!/bin/sh
# Makes a throwaway certificate authority and a code-signing certificate
# issued by it, for the release tests:
#   make_test_key.sh DIR
# DIR/ca.crt (the authority to verify against), DIR/publisher.p12 (the
# certificate and its RSA key, as a publisher's PKCS#12 file) and
# DIR/password.txt (its password). Every file is the owner's alone (0600):
# the keys and the password are secrets even when thrown away.
set -e
umask 077
dir=$1
mkdir -p "$dir"
cd "$dir"
cat > openssl.cnf << 'END'
[req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[publisher]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
END
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj "/CN=Korvane Test CA" \
  -config openssl.cnf -extensions authority 2> /dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr \
  -subj "/CN=Korvane Test Publisher" -config openssl.cnf 2> /dev/null
openssl x509 -req -in publisher.csr -CA ca.crt -CAkey ca.key -set_serial 2 -days 30 -out publisher.crt \
  -extfile openssl.cnf -extensions publisher 2> /dev/null
printf 'throwaway %s\n' "$$" > password.txt
openssl pkcs12 -export -out publisher.p12 -inkey publisher.key -in publisher.crt -passout file:password.txt
