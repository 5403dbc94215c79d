"""The parts of bench/run, one job each:

    common    paths, the asset names, the server list, logging, CPU pinning
    assets    stand-ins of the real page and picture (--representative)
    build     the C helpers and private builds of our program
    units     how figures are written
    servers   each server's command and config, start, stop, memory, CPU time
    check     the byte check every server must pass before it is loaded
    load      wrk runs, the interleaved rounds, start-up timing
    stats     medians over rounds, the best limit loop of each row
    report    results.md, results.json and the targets
    chart     chart.png (gnuplot)
    machine   the machine, the tools' versions, the commit benchmarked
"""
