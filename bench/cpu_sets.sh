# Sourced by the benchmark scripts: splits the CPUs between the servers
# measured and the load generator, so that wrk takes no CPU time from the
# server it measures. With 8 CPUs or more the last quarter goes to the
# client; on smaller machines both run anywhere.
# Sets: cpus, server_cpus, server_set, client_set, and the command prefixes
# on_server and on_client (arrays).
cpus=$(nproc)
if [ "$cpus" -ge 8 ]; then
  client_cpus=$((cpus / 4))
  server_cpus=$((cpus - client_cpus))
  server_set="0-$((server_cpus - 1))"
  client_set="$server_cpus-$((cpus - 1))"
  on_server=(taskset -c "$server_set")
  on_client=(taskset -c "$client_set")
else
  server_cpus=$cpus; server_set="all"; client_set="all"
  on_server=(env)
  on_client=(env)
fi
