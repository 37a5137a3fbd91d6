// Remote control: the line protocol that lets a front end drive the player.
#pragma once

struct frame;

// Runs the remote-control loop on standard input and standard output until QUIT.
void remote_control_loop(frame* fr);
