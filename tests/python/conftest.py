import pytest


@pytest.fixture
def tmp_csv(tmp_path):
    """Writes bytes (or text) to a fresh file and returns its path as str."""
    counter = iter(range(1_000_000))

    def write(content, name=None):
        path = tmp_path / (name or f"data{next(counter)}.csv")
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return str(path)

    return write


class S3Endpoint:
    """A real S3 server on 127.0.0.1 with one bucket, and what a client
    needs to reach it."""

    bucket = "prelk-tests"

    def __init__(self, url):
        import boto3

        self.url = url
        # Any key works with this server; without a listings cache s3fs
        # sees the objects an earlier test put.
        self.storage_options = {
            "key": "testing", "secret": "testing", "use_listings_cache": False,
            "client_kwargs": {"endpoint_url": url, "region_name": "us-east-1"},
        }
        self.client = boto3.client("s3", endpoint_url=url, aws_access_key_id="testing",
                                   aws_secret_access_key="testing", region_name="us-east-1")

    def put(self, key, data):
        self.client.put_object(Bucket=self.bucket, Key=key, Body=data)
        return f"s3://{self.bucket}/{key}"


@pytest.fixture(scope="session")
def s3():
    """moto's stand-alone S3 server on a free port, for the session."""
    import socket

    from moto.server import ThreadedMotoServer

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=port, verbose=False)
    server.start()
    try:
        endpoint = S3Endpoint(f"http://127.0.0.1:{port}")
        # The server's own client makes the bucket: s3fs would send a
        # location constraint that the server refuses for us-east-1.
        endpoint.client.create_bucket(Bucket=S3Endpoint.bucket)
        yield endpoint
    finally:
        server.stop()
