-- wrk: one anonymous one-row ballot per request for poll 1.
wrk.method = "POST"
wrk.body = "seed=0.5&PollID=1&IP=&PollID-1=1001"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
