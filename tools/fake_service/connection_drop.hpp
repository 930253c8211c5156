#pragma once

// Leaving a request unanswered: the server library writes a reply for every
// request it hands over, so the service ends the connection under it.

namespace tavrik_fake_service {

// Shuts down, both ways, this process's socket whose own port is `local_port`
// and whose peer's port is `remote_port`: the connection a request came on.
// The client then reads the end of the stream where it waits for a reply.
void drop_connection(int local_port, int remote_port);

// Writing to a connection the peer has closed must not end the process.
void ignore_broken_pipes();

}  // namespace tavrik_fake_service
