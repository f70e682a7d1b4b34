#!/bin/sh
# Makes the certificates of the TLS tests in folder DIR, with Debian's
# openssl command (ECDSA P-256), fresh at every run; none is committed.
#
#   make_test_certs.sh DIR
#
# DIR/ca.pem, ca.key          the test CA
# DIR/server.pem, server.key  localhost, 127.0.0.1 and ::1, signed by the CA
# DIR/expired.pem, .key       the same names, valid only in 2020
# DIR/other.pem, other.key    another name (other.example) only
# DIR/self.pem, self.key      localhost, 127.0.0.1 and ::1, self-signed
# DIR/client.pem, client.key  a client certificate signed by the CA
# DIR/stranger.pem, .key      a client certificate of another CA
# DIR/other_ca.pem            that other CA
# Exits non-zero (with openssl's words) when openssl is missing or fails.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
command -v openssl >/dev/null 2>&1 || { echo "openssl is not installed" >&2; exit 1; }
key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1" 2>/dev/null; }
san="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

key ca.key
openssl req -x509 -new -key ca.key -subj "/CN=Orvik test CA" -days 2 -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
key other_ca.key
openssl req -x509 -new -key other_ca.key -subj "/CN=Another CA" -days 2 -out other_ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# NAME SUBJECT EXTENSIONS CA_NAME [DAYS]: a certificate signed by a CA.
signed() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -CAcreateserial \
    -days "${5:-2}" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
signed server localhost "$san" ca
signed other other.example "subjectAltName=DNS:other.example" ca
signed client "orvik test client" "extendedKeyUsage=clientAuth" ca
signed stranger "stranger" "extendedKeyUsage=clientAuth" other_ca

key self.key
openssl req -x509 -new -key self.key -subj "/CN=localhost" -days 2 -out self.pem -addext "$san"

# Expired: signed through a minimal CA configuration that takes dates.
key expired.key
openssl req -new -key expired.key -subj "/CN=localhost" -out expired.csr
mkdir -p ca.db
: > ca.db/index.txt
echo 01 > ca.db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca.db/index.txt
serial = ca.db/serial
new_certs_dir = ca.db
default_md = sha256
policy = any
copy_extensions = none
x509_extensions = ext
[any]
commonName = supplied
[ext]
$san
CNF
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
  -startdate 20200101000000Z -enddate 20200102000000Z -notext -out expired.pem 2>/dev/null
rm -f expired.csr
